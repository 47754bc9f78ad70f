// The accounts room's interface for other rooms: its three open screens (sign-in, registration,
// onboarding) and the human check the chat's composer shows before a first question.
export { OnboardingScreen } from './OnboardingScreen';
export { RegisterScreen } from './RegisterScreen';
export { SignInScreen } from './SignInScreen';
export { HumanVerification, type HumanVerificationProps } from './verification/HumanVerification';
export { HUMAN_VERIFIED_KEY, verificationApplies } from './verification/verificationLibrary';
