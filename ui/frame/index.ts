// The frame's interface for the application root: the route table with the guard and the frame.
export { AppRoutes } from './AppRoutes';
