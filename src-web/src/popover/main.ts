import { bootPage } from '../boot'
import TrayPopover from './TrayPopover.vue'

bootPage(TrayPopover, '#popover-app')
