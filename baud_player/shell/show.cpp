// The show's loop: a card (for the pause, or until a key), the piece played
// by a child run, the finished piece held (the same), and the keys moving
// the place in the order. During a piece at 2400 baud and above the show
// reads the keys and stops the run (SIGTERM) for next, previous, replay and
// quit; below 2400 the program's own rule holds: any key stops the piece,
// the run takes the key, and the show goes on.
#include "shell/show.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <numeric>
#include <random>

#include "outputs/shown_path.h"
#include "shell/piece_run.h"
#include "shell/show_card.h"
#include "shell/show_terminal.h"

namespace {

constexpr uint16_t kSlowBelow = 2400;

// What a step of the show gives: where to go next.
enum class Step : uint8_t { kPlay, kNext, kPrevious, kReplay, kQuit, kSignal };

Step StepOf(const ShowEvent& e, Step on_timeout) {
  if (e.kind == ShowEvent::kSignal) return Step::kSignal;
  if (e.kind != ShowEvent::kKey) return on_timeout;
  switch (e.key) {
    case ShowKey::kNext:
      return Step::kNext;
    case ShowKey::kPrevious:
      return Step::kPrevious;
    case ShowKey::kReplay:
      return Step::kReplay;
    case ShowKey::kQuit:
      return Step::kQuit;
    case ShowKey::kPlay:
    case ShowKey::kNone:
      break;
  }
  return Step::kPlay;
}

class ShowRun {
 public:
  ShowRun(const std::vector<Piece>& pieces, const Options& opts, const PackWords& words,
          const CollectOptions& collect)
      : pieces_(pieces), opts_(opts), words_(words), collect_(collect) {}

  int Go() {
    terminal_.Open();
    std::vector<size_t> order(pieces_.size());
    std::iota(order.begin(), order.end(), 0);
    std::mt19937_64 random{std::random_device{}()};
    if (opts_.packs.shuffle) std::shuffle(order.begin(), order.end(), random);
    if (opts_.packs.random) {
      order = {order[std::uniform_int_distribution<size_t>(0, order.size() - 1)(random)]};
      Play(pieces_[order[0]]);
    } else {
      Loop(order);
    }
    terminal_.GiveBack();
    for (const std::string& line : failures_) std::fprintf(stderr, "veltrax: %s\n", line.c_str());
    if (signal_ != 0) {
      signal(signal_, SIG_DFL);
      raise(signal_);
    }
    return failures_.empty() ? 0 : 1;
  }

 private:
  int Pause() const { return opts_.packs.pause_seconds == 0 ? -1 : opts_.packs.pause_seconds * 1000; }

  // A card, or the finished piece, held for the pause or until a key.
  Step Hold(Step on_timeout) {
    if (!terminal_.HasTerminal()) return on_timeout;
    const ShowEvent e = terminal_.Wait(Pause(), true, 0);
    if (e.kind == ShowEvent::kSignal) signal_ = e.signal;
    return StepOf(e, on_timeout);
  }

  void Loop(const std::vector<size_t>& order) {
    size_t at = 0;
    bool card = true;
    while (at < order.size()) {
      const Piece& piece = pieces_[order[at]];
      Step step = Step::kPlay;
      if (card) {
        terminal_.Draw(TitleCard(piece, at + 1, order.size()));
        step = Hold(Step::kPlay);
      }
      card = true;
      if (step == Step::kPlay) {
        step = Play(piece);
        if (step == Step::kPlay) step = Hold(Step::kNext);
      }
      switch (step) {
        case Step::kQuit:
          return;
        case Step::kSignal:
          return;
        case Step::kReplay:
          card = false;
          break;
        case Step::kPrevious:
          at = at == 0 ? (opts_.packs.loop ? order.size() - 1 : 0) : at - 1;
          break;
        case Step::kNext:
        case Step::kPlay:
          ++at;
          if (at == order.size() && opts_.packs.loop) at = 0;
          break;
      }
    }
  }

  // One piece played to its end, or until a key or a signal stops it:
  // kPlay when it ended by itself.
  Step Play(const Piece& piece) {
    PieceFile file;
    std::string err;
    if (!file.Open(piece, collect_, &err)) {
      failures_.push_back(ShownPieceName(piece) + ": " + err);
      return Step::kPlay;
    }
    const pid_t child = StartPieceRun(opts_.piece_words, file.Path(), words_.rate_words, &terminal_, &err);
    if (child < 0) {
      failures_.push_back(ShownPieceName(piece) + ": " + err);
      return Step::kPlay;
    }
    const bool keys = words_.rate >= kSlowBelow;
    Step step = Step::kPlay;
    int sent = 0;
    int status = 0;
    for (;;) {
      if (waitpid(child, &status, WNOHANG) == child) break;
      const ShowEvent e = terminal_.Wait(-1, keys && sent == 0, child);
      if (e.kind == ShowEvent::kChildEnded || e.kind == ShowEvent::kTimeout) continue;
      if (e.kind == ShowEvent::kSignal) {
        signal_ = e.signal;
        step = Step::kSignal;
      } else {
        step = StepOf(e, Step::kPlay);
        if (step == Step::kPlay) continue;  // space or Enter: already playing
      }
      // The run ends as a signal ends it: the terminal given back first. A
      // Ctrl-C at the terminal has reached the run already: a second one
      // would end it at once.
      if (sent == 0 && signal_ != SIGINT) kill(child, SIGTERM);
      sent = SIGTERM;
    }
    terminal_.Retake();
    // A Ctrl-C at the terminal reaches the run too: it ends the show.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT && signal_ == SIGINT) return Step::kSignal;
    const std::string end = EndOfRun(status, sent);
    if (!end.empty() && signal_ == 0) failures_.push_back(ShownPieceName(piece) + ": " + end);
    return step;
  }

  const std::vector<Piece>& pieces_;
  const Options& opts_;
  const PackWords& words_;
  const CollectOptions& collect_;
  ShowTerminal terminal_;
  std::vector<std::string> failures_;
  int signal_ = 0;
};

}  // namespace

int Show(const std::vector<Piece>& pieces, const Options& opts, const PackWords& words,
         const CollectOptions& collect) {
  if (pieces.empty()) {
    std::fputs("veltrax: nothing to play (veltrax --list shows what was found)\n", stderr);
    return 1;
  }
  return ShowRun(pieces, opts, words, collect).Go();
}
