// The icons a category can carry, in the order the dialog offers them. The high voltage sign
// carries the emoji selector: without it, fonts draw it as a plain black glyph.
export const CATEGORY_ICONS = [
  '🚀', '💻', '🗄️', '🔧', '\u26A1\uFE0F', '🌐', '☁️', '☸️', '🛡️', '📊',
  '📁', '🎮', '🎵', '📱', '📦', '⚙️', '🐳', '🐘', '🐬', '🍃',
  '🦀', '🧪', '🔍', '🤖', '🧠', '🔒', '🗝️', '📡', '🛰️', '🕸️',
  '🔌', '💾', '🔥', '🔗', '📝', '🧰', '🧩', '📌', '🧾', '🧮',
] as const
