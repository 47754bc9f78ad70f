// The reports room's interface for other rooms: its screen.
export { ReportsScreen } from './ReportsScreen';
