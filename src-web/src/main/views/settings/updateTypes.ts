// The answer of `check_update`.
export interface CheckUpdateResponse {
  current_version: string
  latest_version: string
  update_available: boolean
  published_at?: string | null
  notes?: string | null
  download_page_url?: string | null
  download_url?: string | null
}

// Where the update dialog sends a person when the manifest names no download.
export const PRODUCT_SITE = 'https://velmora.example/'
