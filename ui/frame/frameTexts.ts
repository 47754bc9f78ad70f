// Texts of the application frame.
export const FRAME_TEXTS = {
  product: 'Velmora Agent',
  openNavigation: 'Open navigation',
  closeNavigation: 'Close navigation',
  navigation: 'Main navigation',
  plans: 'Plans & billing',
  signOut: 'Sign out',
  buildPrefix: 'Build: ',
  buildTooltip: 'Frontend build time',
  unreadSuffix: ' unread',
  skipToContent: 'Skip to content',
  signedOutLocally: 'Signed out on this computer. The server could not be reached, so your session there ends on its own when it expires.',
} as const;
