// The command line: arbitrary argument vectors run by the built program, as a
// child process (its standard streams and exit status are the program's), in a
// fixture directory, with standard input from /dev/null and a time limit.
//
// Input: one byte of flags (bit 0: "PROMPT" set; bit 1: the first argument
// becomes the program's name; bit 2: leak check, which costs more than the
// run itself), then the arguments, separated by NUL bytes.
//
// Checks: the child neither crashes nor hangs nor trips a sanitizer; its
// status is 0 or 255 (with -c or -a also 1); standard output starts with the
// banner of the digest chosen (none for a check with --status) and ends with
// the pause prompt exactly when the switches ask for a
// pause; standard error is empty after success (with -c it may warn of
// improper lines), holds the messages of -c after status 1 (unless
// --status), and the usage text or an error after 255 (with -r, one for each
// directory it could not list).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kBanner[] =
    "hashtally 1.0.0 - MD5 digests of files\n"
    "One line per file: its name and its 128-bit RFC 1321 digest\n";
const char kSha256Banner[] =
    "hashtally 1.0.0 - SHA-256 digests of files\n"
    "One line per file: its name and its 256-bit FIPS 180-4 digest\n";
const char kPause[] = "\nPress ENTER to exit";
constexpr int kFailureStatus = 255;
constexpr int kTimeLimitMs = 20000;
constexpr size_t kMostArguments = 512;
// The fixture lies this deep below the scratch root, and an argument may climb
// no higher than that: ".." beyond it could reach any file of the machine.
constexpr int kFixtureDepth = 6;

std::string binary;
std::string scratchRoot;
std::string fixture;

void WriteFile(const std::string& path, const std::string& content) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    std::perror(path.c_str());
    std::exit(1);
  }
  close(fd);
}

void MakeFixture() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/hashtally-fuzz-cli-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  char* real = mkdtemp(name.data()) != nullptr ? realpath(name.data(), nullptr) : nullptr;
  if (real == nullptr) {
    std::perror("scratch directory");
    std::exit(1);
  }
  scratchRoot = real;
  std::free(real);
  fixture = scratchRoot;
  for (int i = 0; i < kFixtureDepth; ++i) {
    fixture += "/u";
    mkdir(fixture.c_str(), 0755);
  }
  fixture += "/fixture";
  for (const char* directory : {"", "/sub", "/sub/deeper", "/onlydirs", "/onlydirs/d"}) {
    mkdir((fixture + directory).c_str(), 0755);
  }
  WriteFile(fixture + "/a.txt", "hello\n");
  WriteFile(fixture + "/empty", "");
  WriteFile(fixture + "/.hidden", "secret");
  WriteFile(fixture + "/-dash", "dash");
  WriteFile(fixture + "/copy1.doc", "copy one");
  WriteFile(fixture + "/" + std::string(60, 'L'), "long name");
  WriteFile(fixture + "/new\nline", "newline");
  WriteFile(fixture + "/back\\slash", "backslash");
  WriteFile(fixture + "/\xff\xfe", "not UTF-8");
  WriteFile(fixture + "/sub/x.bin", std::string(40000, 'x'));
  WriteFile(fixture + "/sub/deeper/y", "y");
  // Digest lists for -c: entries that match, fail and cannot be read.
  WriteFile(fixture + "/list.md5",
            "hashtally 1.0.0 - MD5 digests of files\n\n"
            "b1946ac92492d2347c6235b4d2611184  a.txt\n"
            "D41D8CD98F00B204E9800998ECF8427E *empty\r\n"
            "MD5 (sub/x.bin) = 00000000000000000000000000000000\n"
            "\\b1946ac92492d2347c6235b4d2611184  new\\nline\n"
            "b1946ac92492d2347c6235b4d2611184  fifo\n"
            "b1946ac92492d2347c6235b4d2611184  dangling\n"
            "b1946ac92492d2347c6235b4d2611184  sub\n"
            "not a digest line\n"
            "b1946ac92492d2347c6235b4d2611184  missing");
  WriteFile(fixture + "/sub/deeper/empty.md5", "");
  mkfifo((fixture + "/fifo").c_str(), 0644);
  symlink("nowhere", (fixture + "/dangling").c_str());
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socketPath = fixture + "/sock";
  if (listener >= 0 && socketPath.size() < sizeof address.sun_path) {
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
}

void RemoveFixture() {
  std::string command = "rm -rf '" + scratchRoot + "'";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", scratchRoot.c_str());
}

// Keeps a path argument inside the scratch root: an absolute one is taken
// relative to the fixture, and ".." past kFixtureDepth levels is defused.
std::string Confine(std::string argument) {
  if (argument.empty() || argument[0] == '-') return argument;
  if (argument[0] == '/') argument = fixture + argument;
  int climbs = 0;
  for (size_t at = argument.find(".."); at != std::string::npos; at = argument.find("..", at + 2)) {
    if (++climbs > kFixtureDepth) argument[at + 1] = '_';
  }
  return argument;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// What the program's switch pass makes of the arguments.
struct Switches {
  bool pause = false;     // it should pause at the end
  bool checking = false;  // -c or -a, and no switch outside the tables
  bool status = false;    // --status, given after --quiet and --warn
  bool sha256 = false;    // --sha256 met before the pass stopped: the banner names it
  bool silent = false;    // a check with --status: no banner
};

// The options after "--", and whether each means something only when checking.
const struct {
  const char* name;
  bool checksOnly;
} kLongOptions[] = {{"ignore-missing", true}, {"md5", false},    {"quiet", true}, {"sha256", false},
                    {"status", true},         {"strict", true},  {"warn", true}};

// The child's standard streams are no console: without PROMPT it pauses no
// more than with it, so only -p asks for the pause.
Switches ReadSwitches(const std::vector<std::string>& arguments) {
  bool exitAtOnce = false, pauseAtEnd = false, checking = false, usage = false;
  bool checksOnly = false, standardInput = false, status = false, md5 = false, sha256 = false;
  for (size_t i = 1; i < arguments.size() && !usage; ++i) {
    const std::string& argument = arguments[i];
    if (argument[0] != '-') continue;
    if (argument == "-") {
      standardInput = true;
      continue;
    }
    if (argument[1] == '-') {
      usage = true;
      for (const auto& option : kLongOptions) {
        if (argument.compare(2, std::string::npos, option.name) != 0) continue;
        usage = false;
        checksOnly = checksOnly || option.checksOnly;
        md5 = md5 || std::strcmp(option.name, "md5") == 0;
        sha256 = sha256 || std::strcmp(option.name, "sha256") == 0;
        if (option.checksOnly && std::strcmp(option.name, "strict") != 0 &&
            std::strcmp(option.name, "ignore-missing") != 0) {
          status = std::strcmp(option.name, "status") == 0;
        }
      }
      continue;
    }
    char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(argument[1])));
    if (letter == '\0' || std::strchr("abcenprsuw", letter) == nullptr) {
      usage = true;
      break;
    }
    if (letter == 'a' || letter == 'c') checking = true;
    if (letter == 'e') exitAtOnce = true;
    if (letter == 'p') pauseAtEnd = true;
    if (letter == 'w') {
      checksOnly = true;
      status = false;
    }
  }
  if (!checking && (checksOnly || standardInput)) usage = true;
  if (md5 && sha256) usage = true;
  return {!exitAtOnce && pauseAtEnd, checking && !usage && arguments.size() > 1, status, sha256,
          checking && status && !usage};
}

// Every line of `errors` is one of -c's messages, "hashtally: ...", and
// with `improperOnly` one about improperly formatted lines.
bool OnlyCheckWarnings(const std::string& errors, bool improperOnly) {
  for (size_t start = 0; start < errors.size();) {
    size_t end = errors.find('\n', start);
    if (end == std::string::npos) return false;
    std::string line = errors.substr(start, end - start);
    if (!StartsWith(line, "hashtally: ")) return false;
    if (improperOnly && line.find("improperly formatted") == std::string::npos) return false;
    start = end + 1;
  }
  return true;
}

std::string ReadAll(int fd) {
  std::string text;
  char chunk[65536];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
  return text;
}

std::string Quote(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) {
    text += " \"";
    for (unsigned char c : argument) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, c < 0x20 || c >= 0x7F ? "\\x%02x" : "%c", c);
      text += escaped;
    }
    text += '"';
  }
  return text;
}

[[noreturn]] void Fail(const char* what, const std::vector<std::string>& arguments, bool prompt,
                       const std::string& out, const std::string& err) {
  std::fprintf(stderr, "hashtally%s (PROMPT %s): %s\n--- stdout:\n%s\n--- stderr:\n%s\n",
               Quote(arguments).c_str(), prompt ? "set" : "unset", what, out.c_str(), err.c_str());
  std::abort();
}

bool EndsWith(const std::string& text, const char* suffix) {
  size_t length = std::strlen(suffix);
  return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* chosen = std::getenv("HASHTALLY_FUZZ_BINARY");
  binary = chosen != nullptr ? chosen : HASHTALLY_BINARY;
  MakeFixture();
  std::atexit(RemoveFixture);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool prompt = (data[0] & 1) != 0;
  bool nameFromInput = (data[0] & 2) != 0;
  bool leakCheck = (data[0] & 4) != 0;

  std::vector<std::string> arguments{"hashtally"};
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (!rest.empty()) {
    size_t start = 0;
    while (start <= rest.size() && arguments.size() <= kMostArguments) {
      size_t end = rest.find('\0', start);
      if (end == std::string::npos) end = rest.size();
      arguments.push_back(Confine(rest.substr(start, end - start)));
      start = end + 1;
    }
  }
  if (nameFromInput && arguments.size() > 1) arguments.erase(arguments.begin());

  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  std::vector<std::string> environment{"PATH=/usr/bin:/bin",
                                       leakCheck ? "ASAN_OPTIONS=detect_leaks=1"
                                                 : "ASAN_OPTIONS=detect_leaks=0",
                                       "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"};
  if (prompt) environment.push_back("PROMPT=$P$G");
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(&entry[0]);
  envp.push_back(nullptr);

  int out = memfd_create("stdout", 0);
  int err = memfd_create("stderr", 0);
  int in = open("/dev/null", O_RDONLY);
  // posix_spawn, not fork: copying this sanitized process's mappings would
  // cost more than the run itself.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, fixture.c_str());
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  pid_t child = -1;
  if (out < 0 || err < 0 || in < 0 ||
      posix_spawn(&child, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
    child = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  bool finished = false;
  for (int waited = 0; child > 0 && waited < kTimeLimitMs; ++waited) {
    if (waitpid(child, &status, WNOHANG) == child) {
      finished = true;
      break;
    }
    timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
  if (child > 0 && !finished) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  std::string output = ReadAll(out), errors = ReadAll(err);
  close(in);
  close(out);
  close(err);

  if (child < 0) Fail("could not start the program", arguments, prompt, output, errors);
  if (!finished) Fail("no exit within the time limit", arguments, prompt, output, errors);
  if (WIFSIGNALED(status)) Fail(strsignal(WTERMSIG(status)), arguments, prompt, output, errors);
  int code = WEXITSTATUS(status);
  Switches switches = ReadSwitches(arguments);
  bool checked = switches.checking && code == 1;
  if (code != 0 && code != kFailureStatus && !checked) {
    Fail(("exit status " + std::to_string(code)).c_str(), arguments, prompt, output, errors);
  }
  const char* banner = switches.silent ? "" : switches.sha256 ? kSha256Banner : kBanner;
  if (!StartsWith(output, banner) || (switches.silent && StartsWith(output, "hashtally"))) {
    Fail(switches.silent ? "a banner under --status" : "no banner", arguments, prompt, output,
         errors);
  }
  if (code == 0 && !errors.empty() && !(switches.checking && OnlyCheckWarnings(errors, true))) {
    Fail("success with errors", arguments, prompt, output, errors);
  }
  // With --status a failure may write nothing.
  if (checked && ((errors.empty() && !switches.status) || !OnlyCheckWarnings(errors, false))) {
    Fail("check failure without its warnings", arguments, prompt, output, errors);
  }
  // -c names a list without entries on standard error before an error ends the run.
  bool message = StartsWith(errors, "\nUsage: ") || StartsWith(errors, "\nError: ") ||
                 (switches.checking && errors.find("\nError: ") != std::string::npos);
  if (code == kFailureStatus && !message) {
    Fail("failure without a message", arguments, prompt, output, errors);
  }
  if (EndsWith(output, kPause) != switches.pause) {
    Fail("pause prompt where none is due, or none where one is", arguments, prompt, output, errors);
  }
  return 0;
}
