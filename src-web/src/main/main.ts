import { bootPage } from '../boot'
import App from './App.vue'

bootPage(App, '#app')
