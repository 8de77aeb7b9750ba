// Where the main window's views go. Each view is its own feature.
export { LoginView } from '../features/auth/login-view';
export { HomeView } from '../features/home/home-view';
export { ProfileView } from '../features/profile/profile-view';
export { HelpView } from '../features/help/help-view';
export { SettingsView } from '../features/settings/settings-view';
