// Account sign-in to the lobby server's HTTP account API.
//
// The first sign-in goes through the player's web browser; the server then
// hands out a long-lived secret that is saved in the secret file (one line
// "player_id secret\n", mode 0600). Every later start proves knowledge of the
// secret by challenge and response (HMAC-SHA-256, see net/hmac.h) and gets a
// session token for the lobby's hello; the secret itself never travels again.
// The player can rename the handle and sign out.
//
// All network work runs on one detached worker thread, one job at a time;
// the launcher thread starts jobs and polls the state. The text accessors
// return a copy owned by the calling thread, valid until its next call of the
// same accessor. Nothing here prints the secret, the session token, a nonce
// or a proof.
#pragma once

extern "C" {

enum {
  TNET_ACCOUNT_SIGNED_OUT = 0,
  TNET_ACCOUNT_WORKING = 1,
  TNET_ACCOUNT_SIGNED_IN = 2,
  TNET_ACCOUNT_ERROR = 3,
};

// Sets the secret file path (at most 511 characters; longer: -1 and nothing
// changes). Null or empty restores the default, "netplay_secret" in the
// working folder.
int tnet_account_set_secret_path(const char *path);
// Derives the API's host and port from the lobby URL (every call); loads the
// saved sign-in (first call only). A "wss://" URL gives an endpoint to which
// nothing is sent: the account API is plain HTTP, and proofs are not sent
// beside an encrypted lobby in the clear.
void tnet_account_init(const char *lobby_url);
// Starts the resume with the saved secret, once per process, when a saved
// sign-in exists and no job runs.
void tnet_account_pump(void);
// 0 after the server said it offers no sign-in, else 1.
int tnet_account_available(void);
// Starts the browser sign-in (cancelling a running job first): 0 started, -1
// refused (the error text says why).
int tnet_account_login_begin(void);
int tnet_account_state(void);
const char *tnet_account_handle(void);
const char *tnet_account_username(void);
const char *tnet_account_error(void);
const char *tnet_account_session(void);
// Starts the sign-out: 0 started, -1 when a job runs or no thread starts.
int tnet_account_sign_out(void);
// Renames the handle and waits up to 4 s for the answer: 0 when the server
// took the name, -1 otherwise (also when the answer did not come in time).
int tnet_account_set_handle(const char *handle);

}  // extern "C"
