// The colour style of a row's category tag, chosen by words in its text. The cards also
// know the English short words.

export type TagStyle = 'dev' | 'database' | 'backend' | 'neutral'

const TABLE_WORDS: Array<[TagStyle, string[]]> = [
  ['dev', ['开发']],
  ['database', ['数据库']],
  ['backend', ['后']],
]

const CARD_WORDS: Array<[TagStyle, string[]]> = [
  ['dev', ['开发', 'dev']],
  ['database', ['数据库', 'db']],
  ['backend', ['后', 'back']],
]

export function categoryTagStyle(text: string | null | undefined, place: 'table' | 'card'): TagStyle {
  const lowered = (text ?? '').toLowerCase()
  for (const [style, words] of place === 'table' ? TABLE_WORDS : CARD_WORDS) {
    if (words.some((word) => lowered.includes(word))) return style
  }
  return 'neutral'
}
