// The icons a category can carry, in the order the dialog offers them.
export const CATEGORY_ICONS = [
  '🚀', '💻', '🗄️', '🔧', '⚡', '🌐', '☁️', '☸️', '🛡️', '📊',
  '📁', '🎮', '🎵', '📱', '📦', '⚙️', '🐳', '🐘', '🐬', '🍃',
  '🦀', '🧪', '🔍', '🤖', '🧠', '🔒', '🗝️', '📡', '🛰️', '🕸️',
  '🔌', '💾', '🔥', '🔗', '📝', '🧰', '🧩', '📌', '🧾', '🧮',
] as const
