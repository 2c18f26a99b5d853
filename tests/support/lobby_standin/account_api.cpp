// The stand-in's account API: browser sign-in (start, approve page, poll),
// challenge and response with the saved secret (challenge, session), rename
// and secret revocation. Proofs are checked with OpenSSL's own SHA-256 and
// HMAC, independently of the client's code. Secrets, codes, nonces and
// session tokens are random hex from getrandom; nonces are used once.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <map>
#include <memory>
#include <set>

#include "standin.h"

namespace lobby_standin {
namespace {

struct Account {
  std::string secret, handle, username;
};

struct AccountStore {
  std::mutex lock;
  std::map<std::string, Account> accounts;              // by player id
  std::map<std::string, bool> pending;                  // sign-in code -> approved
  std::map<std::string, std::set<std::string>> nonces;  // player id -> unused nonces
  std::map<std::string, std::string> sessions;          // session token -> player id
  int next_player = 1;
};

std::string to_hex(const unsigned char *data, size_t len) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < len; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// hex(HMAC-SHA-256(key = hex(SHA-256(secret)), nonce)).
std::string expected_proof(const std::string &secret, const std::string &nonce) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(secret.data(), secret.size(), digest, &len, EVP_sha256(), nullptr);
  const std::string key = to_hex(digest, len);
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char *>(nonce.data()),
       nonce.size(), digest, &len);
  return to_hex(digest, len);
}

Answer json_answer(int status, const nlohmann::json &body) {
  return make_answer(status, "application/json", body.dump());
}

std::string member(const nlohmann::json &body, const char *key) {
  if (!body.is_object() || !body.contains(key) || !body[key].is_string()) return {};
  return body[key].get<std::string>();
}

nlohmann::json parse_body(const Request &r) { return nlohmann::json::parse(r.body, nullptr, false); }

// Checks player id, nonce and proof of a request body; the nonce is spent.
// 0 when they match, else the status to answer.
int check_proof(AccountStore &store, const nlohmann::json &body, std::string *player_id) {
  *player_id = member(body, "player_id");
  const std::string nonce = member(body, "nonce");
  const std::string proof = member(body, "proof");
  auto a = store.accounts.find(*player_id);
  if (a == store.accounts.end()) return 404;
  auto &issued = store.nonces[*player_id];
  if (!issued.erase(nonce)) return 401;
  return proof == expected_proof(a->second.secret, nonce) ? 0 : 401;
}

}  // namespace

void register_account_api(Server &server, const nlohmann::json &config) {
  auto store = std::make_shared<AccountStore>();
  if (config.contains("accounts"))
    for (const auto &row : config["accounts"])
      store->accounts[row.at("player_id").get<std::string>()] = {row.at("secret").get<std::string>(),
                                                                 row.value("handle", std::string("Seeded")),
                                                                 row.value("username", std::string("seeded_user"))};
  const std::string origin = server.origin;
  server.session_account = [store](const std::string &session) {
    std::lock_guard<std::mutex> hold(store->lock);
    auto s = store->sessions.find(session);
    return s == store->sessions.end() ? std::string() : s->second;
  };

  server.add_route("POST", "/auth/discord/start", [store, origin](const Request &) {
    const std::string code = random_hex(12);
    std::lock_guard<std::mutex> hold(store->lock);
    store->pending[code] = false;
    return json_answer(200, {{"url", "http://" + origin + "/approve?code=" + code}, {"code", code}});
  });

  // What the player's browser opens: approves the sign-in of that code.
  server.add_route("GET", "/approve", [store](const Request &r) {
    const std::string code = r.query.rfind("code=", 0) == 0 ? r.query.substr(5) : std::string();
    std::lock_guard<std::mutex> hold(store->lock);
    auto p = store->pending.find(code);
    if (p == store->pending.end()) return make_answer(404, "text/plain", "unknown sign-in\n");
    p->second = true;
    return make_answer(200, "text/html", "<html><body>Signed in. You can close this window.</body></html>\n");
  });

  server.add_route("POST", "/auth/discord/poll", [store](const Request &r) {
    const std::string code = member(parse_body(r), "code");
    std::lock_guard<std::mutex> hold(store->lock);
    auto p = store->pending.find(code);
    if (p == store->pending.end()) return json_answer(404, {{"error", "unknown code"}});
    if (!p->second) return json_answer(202, {{"status", "pending"}});
    store->pending.erase(p);
    const std::string id = "p" + std::to_string(store->next_player++) + "-" + random_hex(4);
    Account account{random_hex(32), "Player" + id.substr(1, id.find('-') - 1), "standin_user"};
    store->accounts[id] = account;
    const std::string session = random_hex(24);
    store->sessions[session] = id;
    return json_answer(200, {{"session", session},
                             {"handle", account.handle},
                             {"discord_username", account.username},
                             {"netplay_secret", account.secret},
                             {"player_id", id}});
  });

  server.add_route("POST", "/auth/challenge", [store](const Request &r) {
    const std::string id = member(parse_body(r), "player_id");
    std::lock_guard<std::mutex> hold(store->lock);
    if (!store->accounts.count(id)) return json_answer(404, {{"error", "unknown player"}});
    const std::string nonce = random_hex(16);
    store->nonces[id].insert(nonce);
    return json_answer(200, {{"nonce", nonce}});
  });

  server.add_route("POST", "/auth/session", [store](const Request &r) {
    std::lock_guard<std::mutex> hold(store->lock);
    std::string id;
    if (const int refused = check_proof(*store, parse_body(r), &id))
      return json_answer(refused, {{"error", "not valid"}});
    const Account &a = store->accounts[id];
    const std::string session = random_hex(24);
    store->sessions[session] = id;
    return json_answer(200, {{"session", session}, {"handle", a.handle}, {"discord_username", a.username}});
  });

  server.add_route("POST", "/auth/handle", [store](const Request &r) {
    const nlohmann::json body = parse_body(r);
    std::lock_guard<std::mutex> hold(store->lock);
    std::string id;
    if (const int refused = check_proof(*store, body, &id)) return json_answer(refused, {{"error", "not valid"}});
    const std::string wanted = member(body, "handle");
    // "taken" stands for a name somebody else holds.
    if (wanted.empty() || wanted.size() > 32 || wanted == "taken") return json_answer(409, {{"error", "refused"}});
    store->accounts[id].handle = wanted;
    return json_answer(200, {{"handle", wanted}});
  });

  server.add_route("POST", "/auth/secret/revoke", [store](const Request &r) {
    std::lock_guard<std::mutex> hold(store->lock);
    std::string id;
    if (const int refused = check_proof(*store, parse_body(r), &id))
      return json_answer(refused, {{"error", "not valid"}});
    store->accounts.erase(id);
    store->nonces.erase(id);
    return json_answer(200, nlohmann::json::object());
  });
}

}  // namespace lobby_standin
