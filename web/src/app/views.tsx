// Where the main window's views go. Each view is its own feature; these slots hold the place of
// the views that have not been built yet and take the same properties the views will take.
import type { Settings, User } from '../lib/types';

function Slot({ name }: { name: string }) {
  return <section className="view-slot" aria-label={name} data-view={name} />;
}

export function LoginView(_: { onLoginSuccess: () => void }) {
  return <Slot name="Sign in" />;
}
export function HomeView(_: { user: User }) {
  return <Slot name="Home" />;
}
export function ProfileView(_: { user: User; onLogout: () => void; onUserNameUpdate: (name: string) => void }) {
  return <Slot name="Profile" />;
}
export function SettingsView(_: {
  settings: Settings;
  setSettings: (next: Settings | ((current: Settings) => Settings)) => void;
  initialSection: string;
}) {
  return <Slot name="Settings" />;
}
export function HelpView() {
  return <Slot name="Help" />;
}
