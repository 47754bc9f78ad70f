// The assistant message that reports a failed agent request: the service's message and, for a few
// codes, what the user can do about it. Upgrade links open the portal's plans page.
import { PORTAL_URL } from '../../services/endpoints';
import { STOPPED } from './chatTypes';

export const PLANS_URL = `${PORTAL_URL}/account`;

export const NETWORK_HELP =
  "The packaged app could not reach the Velmora API. Either the API's CORS allowlist must include the desktop " +
  "origin (velmora://localhost), or API calls must be routed through the desktop shell's HTTP layer.";

export const CREDITS_HELP = `Your workspace has used all of its AI credits for this period. [Upgrade your plan](${PLANS_URL}) to keep asking Velmora.`;

export const AGENT_MODE_HELP =
  `Agent mode (multi-step investigation with tools) is not part of your plan. Switch to **Chat** for a single-pass ` +
  `answer, or [upgrade your plan](${PLANS_URL}) to use the agent.`;

const HELP_BY_CODE: Record<string, string> = {
  NETWORK: NETWORK_HELP,
  AI_CREDITS_EXHAUSTED: CREDITS_HELP,
  AGENT_MODE_REQUIRES_UPGRADE: AGENT_MODE_HELP,
};

export function errorAnswer(message: string, code?: string): string {
  if (code === 'ABORTED') return STOPPED;
  const help = code ? HELP_BY_CODE[code] : undefined;
  const text = `**Error:** ${message}`;
  return help ? `${text}\n\n${help}` : text;
}
