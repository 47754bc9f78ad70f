// The integrations room's interface for other rooms: its screen and the secure setup card the chat
// shows when the agent asks for a connection's credentials.
export { IntegrationsScreen } from './IntegrationsScreen';
export { SecureSetupCard, type SecureSetupCardProps } from './SecureSetupCard';
