/*
 * Runs one operator command against a data directory and prints its result as a single line of
 * JSON. run() takes any leading --data-dir, picks the branch by the command's name, and has
 * parse_options() turn the arguments after it into a map. The branch then opens a context on the
 * chosen directory and hands it, with the map, to the command's own function, which checks its
 * input before a repository function writes. Backup and restore go through run_backup_command()
 * instead, with no context opened here. Errors below run() travel as exceptions, which it turns
 * into a message and exit code 1.
 */
#include "app/admin.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <istream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <stdexcept>

#include "accounts/accounts_repo.h"
#include "app/backup_admin.h"
#include "app/context.h"
#include "auth/passwords.h"
#include "auth/users_repo.h"
#include "auth/validation.h"
#include "config/config.h"
#include "db/documents_repo.h"
#include "insights/insights_repo.h"
#include "knowledge/knowledge_repo.h"
#include "notifications/telegram.h"
#include "notifications/telegram_repo.h"
#include "reports/reports_repo.h"
#include "usage/usage_repo.h"
#include "util/crypto.h"
#include "util/json_parse.h"

namespace velmora::admin {
namespace {

using nlohmann::json;

// Its text reaches the operator as it stands: run() adds the command's name and the line end.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The text is kept by hand, so a new command or option needs a change here as well as in run().
constexpr const char* kUsage =
    "Usage: velmora-server admin [--data-dir DIR] <command> [options]\n"
    "Operator commands on a data directory (default $XDG_DATA_HOME/velmora-server), safe while a server\n"
    "runs on it. --data-dir DIR may stand before or after the command. Each prints its result as JSON;\n"
    "errors go to standard error (exit 1, or 2 for usage).\n"
    "\n"
    "Commands:\n"
    "  create-user --email E (--password-stdin | --password P) [--name N] [--workspace NAME] [--role ROLE]\n"
    "              [--plan PLAN]\n"
    "      Creates an account; with --workspace also a workspace it belongs to with ROLE (default owner),\n"
    "      on PLAN (default: the plan serve --starting-plan names, free unless it says otherwise).\n"
    "  set-password --email E (--password-stdin | --password P)\n"
    "      Gives an account a new password and ends its sessions (the demo account's too).\n"
    "  set-usage --organisation ID [--plan NAME] [--limit N] [--used N] [--throttled true|false]\n"
    "      Changes a workspace's plan, token allowance, usage this month or throttling. Plans: free (Chat\n"
    "      mode only), lite, pro and enterprise (with Agent mode).\n"
    "  add-insights --organisation ID\n"
    "      Adds the insights read from standard input (a JSON object or an array of them).\n"
    "  add-report --user ID [--organisation ID] [--title T] [--period P]\n"
    "      Saves a report for a user; its body, a JSON object or Markdown text, is read from standard input.\n"
    "  provision-knowledge --user ID [--dataset-id ID] [--name NAME]\n"
    "      Gives a user a knowledge dataset and its key.\n"
    "  backup --to FILE [--include-keys]\n"
    "      Copies the database, consistently, while a server may run on it; names the key files.\n"
    "  restore --from FILE\n"
    "      Puts a backup into a data directory no server runs on (the old database is kept).\n"
    "  telegram-relink [--telegram-token-file FILE] [--telegram-api-base URL]\n"
    "      Takes the notification bot over from another integration's webhook, so the server reads the\n"
    "      chats users link with their start links. It changes the bot for everyone, so it is the\n"
    "      operator's alone. The token comes from the file or VELMORA_TELEGRAM_TOKEN.\n"
    "  telegram-webhook --url URL [--telegram-token-file FILE] [--telegram-api-base URL]\n"
    "      Has Telegram send the bot's updates to URL, this server's /api/notifications/telegram/webhook\n"
    "      behind your HTTPS proxy, signed with a new secret; telegram-relink goes back to reading them.\n"
    "\n"
    "--password-stdin reads the password from the first line of standard input, so it never shows in\n"
    "the process list or the shell history:  printf '%s\\n' \"$pw\" | velmora-server admin create-user ...\n"
    "Passwords need 8 to 256 characters.\n";

// --name value pairs after the command; every option takes a value. --data-dir, the one global
// option, is taken here too, so it may follow the command as well as precede it.
using Options = std::map<std::string, std::string>;

// Names are matched with their dashes and stored without them, so --plan pro becomes the entry
// plan = pro. A value is whatever argument comes next, even one that starts with dashes, and a
// repeated option keeps its last value.
Options parse_options(const std::vector<std::string>& args, size_t from, const std::vector<std::string>& known,
                      const std::vector<std::string>& flags = {}) {
  Options o;
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Handled before the lists are searched, because no command names --data-dir among its own
    // options.
    if (a == "--data-dir") {
      if (i + 1 >= args.size()) throw Failure("--data-dir needs a value");
      o["data-dir"] = args[++i];
      continue;
    }
    // A flag takes no value and is stored as an empty string, so callers must test for its
    // presence and not its content.
    if (std::find(flags.begin(), flags.end(), a) != flags.end()) {
      o[a.substr(2)] = "";
      continue;
    }
    if (std::find(known.begin(), known.end(), a) == known.end()) throw Failure("unknown option " + a);
    if (i + 1 >= args.size()) throw Failure(a + " needs a value");
    o[a.substr(2)] = args[++i];
  }
  return o;
}

// An option given with an empty value counts as missing here, so an unset shell variable in quotes
// is reported and not used as an id or address.
std::string required(const Options& o, const std::string& name) {
  auto it = o.find(name);
  if (it == o.end() || it->second.empty()) throw Failure("--" + name + " is required");
  return it->second;
}

// Unlike required(), this keeps an empty value: nullopt means the option was not given at all. A
// caller's value_or default therefore applies only to an absent option.
std::optional<std::string> optional(const Options& o, const std::string& name) {
  auto it = o.find(name);
  if (it == o.end()) return std::nullopt;
  return it->second;
}

int64_t integer(const std::string& flag, const std::string& text) {
  size_t used = 0;
  // Starts at -1 so that text stoll rejects, be it empty, not a number or too large, fails the
  // range test below.
  long long n = -1;
  try {
    n = std::stoll(text, &used);
  } catch (const std::exception&) {
  }
  // stoll stops at the first character it cannot use, so the whole text must have been consumed:
  // for 12x it uses 2 of 3 characters and the value is refused, while 0 passes.
  if (used != text.size() || n < 0) throw Failure(flag + ": not a non-negative integer: " + text);
  return n;
}

// Called before a workspace command writes, so a mistyped id ends in an error and not in data
// stored under a workspace that does not exist.
void require_workspace(ServerContext& ctx, const std::string& org) {
  if (!db::get_document(ctx.store, db::kOrganisations, org)) throw Failure("no workspace with id " + org);
}

json usage_json(const usage::UsageRecord& u) {
  return {{"organisationId", u.organisation_id},
          {"accountType", u.plan},
          {"tokensUsed", u.tokens_used},
          {"tokenLimit", u.token_limit},
          {"percentage", u.percentage},
          {"throttled", u.throttled},
          {"agentMode", u.agent_mode}};
}

// The password of --password, or with --password-stdin the first line of standard input, which
// keeps it out of the process list and the shell's history.
std::string password_option(const Options& o, std::istream& in) {
  bool from_stdin = o.count("password-stdin") > 0;
  if (from_stdin && o.count("password")) throw Failure("give either --password or --password-stdin");
  std::string password;
  if (from_stdin) {
    std::getline(in, password);
    // The carriage return of a CRLF line would otherwise become part of the password, and a login
    // typed without it would fail.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) throw Failure("--password-stdin: standard input holds no password");
  } else {
    auto it = o.find("password");
    if (it == o.end() || it->second.empty()) throw Failure("--password or --password-stdin is required");
    password = it->second;
  }
  // The length is counted in bytes, so a character outside ASCII counts more than once in UTF-8.
  // The message repeats the two constants as numbers and must change with them.
  if (password.size() < auth::kMinPasswordLength || password.size() > auth::kMaxPasswordLength)
    throw Failure("the password needs 8 to 256 characters");
  return password;
}

std::string known_plan(const std::string& name) {
  if (is_plan(name)) return name;
  std::string names;
  // The names come from plans(), so the message follows that table when a plan is added.
  for (const Plan& p : plans()) names += (names.empty() ? "" : ", ") + p.name;
  throw Failure("--plan: no plan named \"" + name + "\"; the plans are " + names);
}

// The e-mail is normalised before it is checked and stored, and set_password() looks accounts up
// in the same form.
json create_user(ServerContext& ctx, const Options& o, std::istream& in) {
  std::string email = auth::normalise_email(required(o, "email"));
  if (!auth::valid_email(email)) throw Failure("--email is not a valid e-mail address: " + email);
  std::string password = password_option(o, in);
  // Only the hash of the password goes into the request. Without --name the e-mail serves as the
  // name.
  accounts::AccountRequest r{email, optional(o, "name").value_or(email), auth::hash_password(password),
                             optional(o, "workspace"), optional(o, "role").value_or("owner")};
  if (r.workspace_name && r.workspace_name->empty()) throw Failure("--workspace needs a name");
  if (auto plan = optional(o, "plan")) r.plan = known_plan(*plan);
  auto account = accounts::create_account(ctx.store, r);
  if (!account) throw Failure("an account with the e-mail " + email + " already exists");
  return {{"userId", account->user_id},
          {"organisationId", account->organisation_id ? json(*account->organisation_id) : json(nullptr)}};
}

json set_password(ServerContext& ctx, const Options& o, std::istream& in) {
  std::string email = auth::normalise_email(required(o, "email"));
  // Looked up before the password is read, so an unknown e-mail is reported without waiting on
  // standard input.
  auto user = auth::find_user_by_email(ctx.store, email);
  if (!user) throw Failure("no account with the e-mail " + email);
  std::string password = password_option(o, in);
  if (!auth::set_password_hash(ctx.store, user->id, auth::hash_password(password)))
    throw Failure("no account with the e-mail " + email);
  return {{"userId", user->id}, {"sessionsEnded", true}};
}

json set_usage(ServerContext& ctx, const Options& o) {
  std::string org = required(o, "organisation");
  require_workspace(ctx, org);
  // Only the options given are set in c. They are all parsed before the usage is written, so a bad
  // --throttled also leaves a valid --plan from the same call unapplied.
  usage::PlanChange c;
  if (auto plan = optional(o, "plan")) c.plan = known_plan(*plan);
  if (auto v = optional(o, "limit")) c.token_limit = integer("--limit", *v);
  if (auto v = optional(o, "used")) c.tokens_used = integer("--used", *v);
  if (auto v = optional(o, "throttled")) {
    if (*v != "true" && *v != "false") throw Failure("--throttled must be true or false");
    c.throttled = *v == "true";
  }
  return usage_json(usage::set_usage(ctx.store, org, c));
}

json add_insights(ServerContext& ctx, const Options& o, std::istream& in) {
  std::string org = required(o, "organisation");
  require_workspace(ctx, org);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  json input = util::parse_json_or_discarded(text);
  if (input.is_discarded()) throw Failure("standard input is not valid JSON");
  std::vector<json> insights;
  // One object is treated as a list of one. The elements of an array are not checked here; an
  // error that add_insights() returns for them is passed on to the operator.
  if (input.is_array())
    insights.assign(input.begin(), input.end());
  else if (input.is_object())
    insights.push_back(input);
  else
    throw Failure("standard input must hold a JSON object or an array of objects");
  auto ids = insights::add_insights(ctx.store, org, insights);
  if (!ids) throw Failure(ids.error());
  return {{"ids", *ids}};
}

json provision_knowledge(ServerContext& ctx, const Options& o) {
  knowledge::KnowledgeRequest r;
  r.user_id = required(o, "user");
  if (!auth::find_user_by_id(ctx.store, r.user_id)) throw Failure("no user with id " + r.user_id);
  r.dataset_id = optional(o, "dataset-id");
  r.name = optional(o, "name");
  return db::document_json(knowledge::provision_knowledge(ctx.store, r), ctx.config.database_id);
}

// A report for a user, its body on standard input: a JSON object, else Markdown text.
json add_report(ServerContext& ctx, const Options& o, std::istream& in) {
  reports::NewReport r;
  r.user_id = required(o, "user");
  if (!auth::find_user_by_id(ctx.store, r.user_id)) throw Failure("no user with id " + r.user_id);
  // A workspace named by the operator must have the user as a member. Without the option the first
  // workspace found for the user is taken, and for a user with none organisation_id is left as it
  // was.
  if (auto org = optional(o, "organisation")) {
    if (!db::is_member(ctx.store, r.user_id, *org)) throw Failure("the user is not a member of workspace " + *org);
    r.organisation_id = *org;
  } else if (auto own = db::organisations_of(ctx.store, r.user_id); !own.empty()) {
    r.organisation_id = own.front();
  }
  r.title = optional(o, "title").value_or("");
  r.period = optional(o, "period").value_or("");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  json body = util::parse_json_or_discarded(text);
  // Only a JSON object is stored as JSON. Other input is kept as text even when it parses: [1, 2]
  // is saved as that string, and so is broken JSON.
  r.body = !body.is_discarded() && body.is_object() ? body : json(text);
  // Only wholly empty input is refused; {} passes, since it is an object and not a string.
  if (r.body.is_string() && r.body.get<std::string>().empty()) throw Failure("standard input holds no report");
  auto saved = reports::save_report(ctx.store, r);
  if (!saved) throw Failure(saved.error());
  return reports::report_document(*saved);
}

// The bot as the operator names it: the token from the file or VELMORA_TELEGRAM_TOKEN.
NotificationConfig telegram_bot(const Options& o) {
  NotificationConfig n;
  // Later sources win: the default, then the environment, then the flag. A variable that is set
  // but empty counts as unset.
  if (const char* base = std::getenv("VELMORA_TELEGRAM_API_BASE"); base && *base) n.telegram_api_base = base;
  if (auto base = optional(o, "telegram-api-base")) n.telegram_api_base = *base;
  // Once a file is named, the environment's token is not consulted, so an empty file ends in the
  // error below and not in the use of another bot.
  if (auto file = optional(o, "telegram-token-file")) {
    std::ifstream in(*file, std::ios::binary);
    if (!in) throw Failure("cannot read " + *file);
    std::getline(in, n.telegram_token);
    while (!n.telegram_token.empty() && (n.telegram_token.back() == '\r' || n.telegram_token.back() == ' '))
      n.telegram_token.pop_back();
  } else if (const char* token = std::getenv("VELMORA_TELEGRAM_TOKEN"); token && *token) {
    n.telegram_token = token;
  }
  if (n.telegram_token.empty()) throw Failure("no bot token: give --telegram-token-file or VELMORA_TELEGRAM_TOKEN");
  return n;
}

// Removes the bot's webhook (the Bot API's deleteWebhook), ours included: the server reads the
// updates itself again.
json telegram_relink(ServerContext& ctx, const NotificationConfig& bot) {
  // Telegram is asked first and the stored webhook is cleared only after it agreed, so a failed
  // call leaves the local record as it was.
  Status removed = notifications::TelegramClient(bot).remove_webhook();
  if (!removed) throw Failure(removed.error());
  notifications::clear_telegram_webhook(ctx.store);
  return {{"webhookRemoved", true}};
}

// Points the bot's webhook at this server's update route, with a new secret Telegram sends back.
json telegram_webhook(ServerContext& ctx, const NotificationConfig& bot, const std::string& url) {
  // Telegram's secret_token: 1 to 256 of A-Z, a-z, 0-9, _ and -.
  std::string secret = crypto::base64url_encode(crypto::random_bytes(32));
  while (!secret.empty() && secret.back() == '=') secret.pop_back();
  // Thirty-two bytes need 43 base64url characters; any = padding had to go because it is outside
  // the permitted set.
  Status set = notifications::TelegramClient(bot).set_webhook(url, secret);
  if (!set) throw Failure(set.error());
  // Only the SHA-256 of the secret is stored, and only once Telegram has accepted the webhook. The
  // secret itself is not kept, so a later run makes a new one.
  notifications::set_telegram_webhook(ctx.store, url, crypto::sha256_hex(secret));
  return {{"webhook", url}};
}

// The configuration with the --data-dir given after the command, if any.
ServerConfig with_data_dir(ServerConfig cfg, const Options& o) {
  // A directory given after the command wins over one before it, because cfg already holds the
  // earlier value.
  if (auto dir = optional(o, "data-dir")) cfg.data_dir = *dir;
  return cfg;
}

}  // namespace

int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  ServerConfig cfg = default_config();
  size_t i = 0;
  // Several leading --data-dir options are accepted and the last one counts. The loop ends at the
  // first other argument, which is the command.
  while (i < args.size() && args[i] == "--data-dir") {
    if (i + 1 >= args.size()) {
      err << "admin: --data-dir needs a value\n";
      return 2;
    }
    cfg.data_dir = args[i + 1];
    i += 2;
  }
  if (i < args.size() && (args[i] == "--help" || args[i] == "-h" || args[i] == "help")) {
    out << kUsage;
    return 0;
  }
  if (i >= args.size()) {
    err << "admin: a command is required: create-user, set-password, set-usage, add-insights, add-report or "
           "provision-knowledge, backup, restore, telegram-relink or telegram-webhook"
           " (see velmora-server admin --help)\n";
    return 2;
  }
  const std::string command = args[i];
  // Errors thrown from here on, bad options among them, end in exit 1; exit 2 is kept for a
  // missing or unknown command and a leading --data-dir without a value.
  try {
    json result;
    if (command == "create-user") {
      Options o = parse_options(args, i + 1, {"--email", "--password", "--name", "--workspace", "--role", "--plan"},
                                {"--password-stdin"});
      auto ctx = open_context(with_data_dir(cfg, o));
      result = create_user(*ctx, o, in);
    } else if (command == "set-password") {
      Options o = parse_options(args, i + 1, {"--email", "--password"}, {"--password-stdin"});
      auto ctx = open_context(with_data_dir(cfg, o));
      result = set_password(*ctx, o, in);
    } else if (command == "set-usage") {
      Options o = parse_options(args, i + 1, {"--organisation", "--plan", "--limit", "--used", "--throttled"});
      auto ctx = open_context(with_data_dir(cfg, o));
      result = set_usage(*ctx, o);
    } else if (command == "add-insights") {
      Options o = parse_options(args, i + 1, {"--organisation"});
      auto ctx = open_context(with_data_dir(cfg, o));
      result = add_insights(*ctx, o, in);
    } else if (command == "add-report") {
      Options o = parse_options(args, i + 1, {"--user", "--organisation", "--title", "--period"});
      auto ctx = open_context(with_data_dir(cfg, o));
      result = add_report(*ctx, o, in);
    } else if (auto ops = run_backup_command(cfg, command, args, i + 1)) {
      // Other commands yield nullopt, which lets the chain go on to the branches below.
      result = *ops;
    } else if (command == "telegram-relink" || command == "telegram-webhook") {
      Options o = parse_options(args, i + 1, {"--telegram-token-file", "--telegram-api-base", "--url"});
      // Everything is checked before the data directory is opened.
      NotificationConfig bot = telegram_bot(o);
      std::string url = command == "telegram-webhook" ? required(o, "url") : "";
      // Plain http passes only for addresses that begin with one of the two loopback forms. An
      // empty url skips the test, as telegram-relink needs none.
      if (!url.empty() && url.rfind("https://", 0) != 0 && url.rfind("http://127.0.0.1", 0) != 0 &&
          url.rfind("http://localhost", 0) != 0)
        throw Failure("--url must be an https address (Telegram calls it from the internet)");
      auto ctx = open_context(with_data_dir(cfg, o));
      result = url.empty() ? telegram_relink(*ctx, bot) : telegram_webhook(*ctx, bot, url);
    } else if (command == "provision-knowledge") {
      Options o = parse_options(args, i + 1, {"--user", "--dataset-id", "--name"});
      auto ctx = open_context(with_data_dir(cfg, o));
      result = provision_knowledge(*ctx, o);
    } else {
      err << "admin: unknown command " << command << "\n";
      return 2;
    }
    // dump() throws on text that is not valid UTF-8. It stands inside the try block, so that is
    // reported as an error, though the command's change has been made by then.
    out << result.dump() << std::endl;
    return 0;
  } catch (const Failure& f) {
    err << "admin " << command << ": " << f.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    err << "admin " << command << ": " << e.what() << "\n";
    return 1;
  }
}

}  // namespace velmora::admin
