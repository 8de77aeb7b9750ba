// Where the main window's views go. Each view is its own feature; these slots hold the place of
// the views that have not been built yet and take the same properties the views will take.
import type { Settings } from '../lib/types';

export { LoginView } from '../features/auth/login-view';
export { HomeView } from '../features/home/home-view';
export { ProfileView } from '../features/profile/profile-view';
export { HelpView } from '../features/help/help-view';

function Slot({ name }: { name: string }) {
  return <section className="view-slot" aria-label={name} data-view={name} />;
}

export function SettingsView(_: {
  settings: Settings;
  setSettings: (next: Settings | ((current: Settings) => Settings)) => void;
  initialSection: string;
}) {
  return <Slot name="Settings" />;
}
