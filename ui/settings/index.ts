// The settings room's interface for other rooms: its screen.
export { SettingsScreen } from './SettingsScreen';
