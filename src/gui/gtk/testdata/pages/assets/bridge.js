// The shell's bridge for the minimal pages: the GTK back end's script-message handler when the
// page runs in one of its windows, else the browser back end's HTTP routes (commands over POST,
// events over server-sent events, the token in the cookie that the first page load set).
const shell = window.webkit?.messageHandlers?.tarnwick ? gtkBridge() : httpBridge();

function gtkBridge() {
  const pending = new Map();
  const listeners = new Map();
  let next = 1;
  window.__TARNWICK__ = {
    ...window.__TARNWICK__,
    reply(id, status, value) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (status === 200) call.resolve(value);
      else call.reject(new Error(value));
    },
    event(name, payload) {
      for (const listener of listeners.get(name) ?? []) listener(payload);
    },
  };
  return {
    invoke(command, args = {}) {
      const id = next++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        window.webkit.messageHandlers.tarnwick.postMessage(
          JSON.stringify({ id, route: `invoke/${command}`, body: args }),
        );
      });
    },
    listen(name, listener) {
      listeners.set(name, [...(listeners.get(name) ?? []), listener]);
    },
  };
}

function httpBridge() {
  const events = new EventSource("/bridge/events");
  return {
    async invoke(command, args = {}) {
      const answer = await fetch(`/bridge/invoke/${command}`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(args),
      });
      const body = await answer.json();
      if (!answer.ok) throw new Error(body);
      return body;
    },
    listen(name, listener) {
      events.addEventListener(name, (e) => listener(JSON.parse(e.data)));
    },
  };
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

shell.listen("port-update", (update) => render(update.ports));
shell.invoke("get_config").then(
  () => {},
  (error) => { document.getElementById("status").textContent = String(error.message); },
);
