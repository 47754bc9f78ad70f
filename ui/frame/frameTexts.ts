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
} as const;
