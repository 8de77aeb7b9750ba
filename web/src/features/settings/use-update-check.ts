// The manual update check: whether this build updates itself at all, and the answer of the last
// check.
import { useEffect, useState } from 'react';
import { callCommand, errorText } from '../../lib/bridge';

// How the back end answers a check in a build that carries no update key: it fetched nothing.
const NO_UPDATE_CHANNEL = 'This build has no update channel';

export function useUpdateCheck() {
  const [checking, setChecking] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [noChannel, setNoChannel] = useState(false);
  // Whether this build updates itself at all; null until the back end has said. A back end that
  // cannot say is taken to have a channel: its check answers for itself.
  const [channel, setChannel] = useState<boolean | null>(null);
  useEffect(() => {
    let current = true;
    callCommand('has_update_channel').then(
      (has) => current && setChannel(has),
      () => current && setChannel(true),
    );
    return () => {
      current = false;
    };
  }, []);

  const onCheck = async () => {
    setChecking(true);
    setMessage(null);
    try {
      const info = await callCommand('check_for_updates');
      setMessage(info ? `Update available: v${info.version}` : 'You are running the latest version.');
    } catch (error) {
      const text = errorText(error);
      // Not a failure: this build is simply not connected to any release.
      const channelless = text.startsWith(NO_UPDATE_CHANNEL);
      setNoChannel(channelless);
      setMessage(channelless ? `${text}.` : `Could not check for updates: ${text}`);
    } finally {
      setChecking(false);
    }
  };

  return { checking, message, noChannel, channel, onCheck };
}
