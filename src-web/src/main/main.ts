import { bootPage } from '../boot'
import { installDragRegions } from '../shared/dragRegion'
import App from './App.vue'

bootPage(App, '#app')
installDragRegions()
