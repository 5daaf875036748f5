// The browser shell's bridge: commands over POST, events over server-sent events; the token
// travels in the cookie that the first page load set.
async function invoke(command, args = {}) {
  const answer = await fetch(`/bridge/invoke/${command}`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(args),
  });
  const body = await answer.json();
  if (!answer.ok) throw new Error(body);
  return body;
}

function render(ports) {
  const rows = document.getElementById("ports");
  rows.replaceChildren(
    ...ports.map((p) => {
      const tr = document.createElement("tr");
      for (const v of [p.port, p.protocol, p.process.pid, p.process.name]) {
        const td = document.createElement("td");
        td.textContent = String(v);
        tr.append(td);
      }
      return tr;
    }),
  );
  document.getElementById("status").textContent = `${ports.length} 个端口`;
}

const events = new EventSource("/bridge/events");
events.addEventListener("port-update", (e) => render(JSON.parse(e.data).ports));
invoke("get_config").then(
  () => {},
  (error) => { document.getElementById("status").textContent = String(error.message); },
);
