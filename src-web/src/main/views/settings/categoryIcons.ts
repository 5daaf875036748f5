// The icons a category can carry, in the order the dialog offers them.
export const CATEGORY_ICONS = [
  '🚀', '💻', '🗄️', '🔧', '⚡', '🌐', '☁️', '☸️', '🛡️', '📊',
  '📁', '🎮', '🎵', '📱', '📦', '⚙️', '🐳', '🐘', '🐬', '🍃',
  '🦀', '🧪', '🔍', '🤖', '🧠', '🔒', '🗝️', '📡', '🛰️', '🕸️',
  '🔌', '💾', '🔥', '🔗', '📝', '🧰', '🧩', '📌', '🧾', '🧮',
] as const

export const DEFAULT_CATEGORY_COLOR = '#6366f1'
