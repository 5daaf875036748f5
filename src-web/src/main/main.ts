import { bootPage } from '../boot'
import { installDragRegions } from './dragRegion'
import App from './App.vue'

bootPage(App, '#app')
installDragRegions()
