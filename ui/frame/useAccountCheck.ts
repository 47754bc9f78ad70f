// The frame's own account check, once per frame: confirms the session (writing the signed-in
// markers) or, when it has expired since the guard looked, drops the token marker and goes to
// sign-in. Runs beside the guard's check, not after it.
import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { getAccount } from '../services/appwrite';
import { dropTokenMarker, markSignedIn } from '../services/sessionMarkers';

export function useAccountCheck(): boolean {
  const navigate = useNavigate();
  const [confirmed, setConfirmed] = useState(false);
  useEffect(() => {
    let live = true;
    getAccount().then(
      (account) => {
        if (!live) return;
        markSignedIn(account.email);
        setConfirmed(true);
      },
      () => {
        if (!live) return;
        dropTokenMarker();
        navigate('/auth');
      },
    );
    return () => {
      live = false;
    };
  }, []); // once per frame
  return confirmed;
}
