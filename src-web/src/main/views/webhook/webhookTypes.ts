import type { Method } from '../../../shared/webhookRequest'

// What `test_webhook` answers.
export interface TestResult {
  success: boolean
  statusCode: number
  response: string
}

export interface DeliveryEntry {
  id: number
  time: string
  method: Method
  url: string
  statusCode: number
  success: boolean
}
