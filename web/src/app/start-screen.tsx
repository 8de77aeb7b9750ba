import { TitleBar } from '../features/shell/window-controls';
import type { Account } from './use-account';
import { LoginView } from './views';

// The splash and the sign-in screen share one backdrop element: the picture behind them is
// decoded for that element once, where a ground of each would keep a second copy of it.
export function StartScreen({ splash, account }: { splash: boolean; account: Account }) {
  return (
    <div className="splash">
      <TitleBar />
      <div className="splash-backdrop">
        {splash ? (
          <div className="splash-ground">
            <div className="splash-card glass">
              <img src="/icon.png" alt="Talvex" width={128} height={128} className="animate-pulse" />
              <h1>Talvex</h1>
              <p>Loading...</p>
            </div>
          </div>
        ) : (
          <LoginView onLoginSuccess={() => account.probeSession(false)} initialError={account.signOutError} />
        )}
      </div>
    </div>
  );
}
