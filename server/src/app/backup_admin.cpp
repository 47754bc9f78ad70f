/*
 * Parses the options of backup and restore and hands the data directory and the file to the
 * matching ops function, or returns nothing for another command so that the caller can go on.
 */
#include "app/backup_admin.h"

#include <stdexcept>

#include "ops/backup.h"

namespace velmora::admin {

std::optional<nlohmann::json> run_backup_command(const ServerConfig& cfg, const std::string& command,
                                                 const std::vector<std::string>& args, size_t from) {
  if (command != "backup" && command != "restore") return std::nullopt;
  std::string file;
  bool include_keys = false;
  const std::string wanted = command == "backup" ? "--to" : "--from";
  for (size_t i = from; i < args.size(); ++i) {
    // The other command's option matches no branch before the last, so backup refuses --from as
    // unknown.
    if (args[i] == wanted && i + 1 < args.size()) {
      file = args[++i];
    } else if (command == "backup" && args[i] == "--include-keys") {
      include_keys = true;
    } else {
      throw std::runtime_error(args[i] == wanted ? wanted + " needs a value" : "unknown option " + args[i]);
    }
  }
  if (file.empty()) throw std::runtime_error(wanted + " FILE is required");
  if (command == "backup") return ops::backup_data_dir(cfg.data_dir, file, include_keys);
  return ops::restore_data_dir(cfg.data_dir, file);
}

}  // namespace velmora::admin
