#include "ondrel/cli/cli_main.hpp"

#include "ondrel/cli/dotenv.hpp"
#include "ondrel/cli/logging.hpp"
#include "ondrel/cli/parser.hpp"
#include "ondrel/cli/runners.hpp"
#include "p2p/ipld/allocator_tuning.hpp"
#include "ondrel/config.hpp"

#include "p2p/async/run.hpp"
#include "p2p/log/log.hpp"

#include <csignal>
#include <iostream>

namespace ondrel::cli {
namespace {

const p2p::log::Logger kLog("ondrel.cli");

struct Settings {
  Config config;
  AddParams add_params;
};

// The node's settings from the arguments; std::invalid_argument when a value is refused.
Settings settings_from(const Arguments& args) {
  Settings s;
  s.config.offline = args.offline;
  s.config.blockstore_type = parse_blockstore_type(args.blockstore_type);
  s.config.blockstore_path = args.blockstore_path;
  if (args.command == "daemon") s.config.reprovide_interval_seconds = args.reprovide_interval;
  s.config.validate();
  if (args.command == "add") {
    s.add_params.chunker = args.chunker;
    s.add_params.validate();
  }
  return s;
}

}  // namespace

int cli_main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a peer that went away must fail a write, not end the process
  p2p::ipld::tune_allocator();
  load_dotenv(".env");

  int default_port = 4001;
  try {
    default_port = CLIConfig().port;
  } catch (const std::invalid_argument& e) {
    std::cerr << "Configuration error: " << e.what() << std::endl;
    return 1;
  }
  Arguments args;
  auto parser = get_parser(args, default_port);
  try {
    parser->parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return parser->exit(e);
  }

  Settings settings;
  try {
    setup_logging(args.debug, args.log_file);
    settings = settings_from(args);
  } catch (const std::exception& e) {
    std::cerr << "Configuration error: " << e.what() << std::endl;
    return 1;
  }

  try {
    if (args.command == "daemon") {
      p2p::async::run(run_daemon(args.port, args.seed, settings.config));
    } else if (args.command == "add") {
      p2p::async::run(run_add(args.file, args.port, args.seed, settings.config, settings.add_params));
    } else if (args.command == "get") {
      p2p::async::run(run_get(args.cid, args.provider, args.out, args.port, args.seed, settings.config));
    }
  } catch (const std::exception& e) {
    kLog.error("Error: " + std::string(e.what()));
    return 1;
  }
  return 0;
}

}  // namespace ondrel::cli
