// The clip list of the main window: the greeting, the chat cues, the game-folder check, and the
// clips heard through a real sound server (test.sh starts a PulseAudio server with a null sink;
// each test here records a null sink of its own, so tests running side by side never hear one
// another).
#include <gtest/gtest.h>

#include <QAudioDevice>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMediaDevices>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/form1.h"
#include "app/form2.h"
#include "app/qtext.h"
#include "base/game.h"
#include "sound/clipplayer.h"
#include "sound/sinkoutput.h"
#include "sound/wave.h"
#include "support/fixture.h"

#include <dlfcn.h>

// --- PulseAudio's stream calls, watched ---------------------------------------------------
// Qt's PulseAudio sink and the event loops of Qt's threads call these; the test program's own
// definitions come before the libraries', and pass each call on. A call about a stream that is
// gone, which PulseAudio answers by aborting the program, is counted here instead. And the
// output's thread can be held back once, as a busy machine holds back a thread, right after a
// write that leaves the sink two more pulls to queue (the server asked for three or more).
namespace {

struct PulseWatch {
  std::atomic<int> callsWithoutStream{0};
  std::atomic<bool> holdAfterWrite{false};
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;

  // Long enough for the window's thread, told at once, to close the output meanwhile.
  void Hold() {
    std::unique_lock<std::mutex> lock(mutex);
    holding = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::milliseconds(300), [] { return false; });
  }
};

PulseWatch& Watch() {
  static PulseWatch watch;
  return watch;
}

thread_local std::size_t lastWritable = 0;
thread_local bool holdBeforeNextEvents = false;

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {
struct pa_stream;
struct _GMainContext;

std::size_t pa_stream_writable_size(const pa_stream* s) {
  static const auto real = Real<std::size_t (*)(const pa_stream*)>("pa_stream_writable_size");
  if (!s) {
    ++Watch().callsWithoutStream;
    return static_cast<std::size_t>(-1);  // PulseAudio's answer for a stream that cannot play
  }
  lastWritable = real(s);
  return lastWritable;
}

// Qt's sink writes one pull (20 ms) at a time, and queues a further pull while the server wants
// more.
int pa_stream_begin_write(pa_stream* s, void** data, std::size_t* nbytes) {
  static const auto real = Real<int (*)(pa_stream*, void**, std::size_t*)>("pa_stream_begin_write");
  if (nbytes && *nbytes > 0 && lastWritable >= 3 * *nbytes &&
      Watch().holdAfterWrite.exchange(false)) {
    holdBeforeNextEvents = true;
  }
  return real(s, data, nbytes);
}

int g_main_context_iteration(_GMainContext* context, int mayBlock) {
  static const auto real = Real<int (*)(_GMainContext*, int)>("g_main_context_iteration");
  if (holdBeforeNextEvents) {
    holdBeforeNextEvents = false;
    Watch().Hold();
  }
  return real(context, mayBlock);
}
}

namespace vh::test {
namespace {

constexpr int kRate = 11025;

// --- The main window's operations ---------------------------------------------------------

TEST(Greeting, PlaysOneOfTheFirstSevenClipsThenPausesOneAndAHalfSeconds) {
  NoSleep sleeps;
  Window w("Ana", FreePort());
  std::vector<std::string> steps;
  w->onPlayClip = [&](int index) { steps.push_back("play " + std::to_string(index)); };
  SetSleepHook([&](int ms) { steps.push_back("sleep " + std::to_string(ms)); });

  std::set<int> chosen;
  for (int i = 0; i < 300; ++i) {
    steps.clear();
    w->PlayGreeting();
    ASSERT_EQ(steps.size(), 2u);
    const int index = std::stoi(steps[0].substr(5));
    ASSERT_TRUE(index >= 0 && index <= 6) << steps[0];
    ASSERT_EQ(steps[1], "sleep 1500");
    chosen.insert(index);
  }
  // The clock seeds a new draw each time: all seven turn up.
  EXPECT_EQ(chosen.size(), 7u);
}

TEST(ChatCues, ALineStartsItsClipsThroughPlayClip) {
  Window w("Ana", FreePort());
  std::vector<int> played;
  w->onPlayClip = [&](int index) { played.push_back(index); };
  w->PlaySoundCues("Ana: Are you READY to rock?");
  w->PlaySoundCues(" ***** O JOGO FOI INICIADO! ***** ");
  w->PlaySoundCues("Rocky entrou no chat!");
  EXPECT_EQ(played, (std::vector<int>{1, 0, 7}));
}

TEST(GameExeExists, OnlyAFileOfThatNameCounts) {
  FakeDialogs dialogs;
  Window w("Ana", FreePort());
  const QString missing = QStringLiteral("Arquivo \\duke3d_w32.exe não encontrado.");

  EXPECT_TRUE(w->GameExeExists());
  EXPECT_TRUE(dialogs.messages.isEmpty());

  // A folder of the executable's name is no executable.
  QTemporaryDir folderOnly;
  ASSERT_TRUE(QDir(folderOnly.path()).mkdir(Q(kGameExecutable)));
  w.form2->Pasta->setText(folderOnly.path());
  EXPECT_FALSE(w->GameExeExists());
  EXPECT_EQ(dialogs.messages, QStringList{missing});

  // No folder at all: the root is looked at.
  if (!QFileInfo(QStringLiteral("/duke3d_w32.exe")).isFile()) {
    w.form2->Pasta->setText(QString());
    EXPECT_FALSE(w->GameExeExists());
    EXPECT_EQ(dialogs.messages, (QStringList{missing, missing}));
  }
}

// --- Through a real sound server ----------------------------------------------------------

// Runs a program to its end, ended by its PID if it takes longer than `ms`.
int Run(const QString& program, const QStringList& args, QByteArray* out = nullptr,
        int ms = 10000) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForStarted(ms)) return -1;
  if (!p.waitForFinished(ms)) {
    p.kill();
    p.waitForFinished(2000);
    return -1;
  }
  if (out) *out = p.readAllStandardOutput();
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

bool ServerAnswers() {
  return Run("pactl", {"info"}, nullptr, 5000) == 0;
}

// A null sink of the test's own on the sound server, removed again at the end.
class NullSink {
 public:
  explicit NullSink(const QString& name) : name_(name) {
    QByteArray out;
    if (Run("pactl", {"load-module", "module-null-sink", "sink_name=" + name}, &out) == 0) {
      module_ = out.trimmed();
    }
  }
  ~NullSink() {
    if (!module_.isEmpty()) Run("pactl", {"unload-module", QString::fromLatin1(module_)});
  }
  bool loaded() const { return !module_.isEmpty(); }
  QString monitor() const { return name_ + ".monitor"; }
  // The sink as an output device, once Qt has heard of it.
  std::optional<QAudioDevice> Device() const {
    std::optional<QAudioDevice> found;
    WaitFor(
        [&] {
          for (const QAudioDevice& d : QMediaDevices::audioOutputs()) {
            if (d.id() == name_.toLatin1()) found = d;
          }
          return found.has_value();
        },
        10000);
    return found;
  }

 private:
  QString name_;
  QByteArray module_;
};

// Records a source with parecord into a file: mono, 16 bits, 11,025 frames per second.
class Recorder {
 public:
  Recorder(const QString& source, const QString& file) : file_(file) {
    process_.start("parecord", {"--device=" + source, "--latency-msec=20", "--raw",
                                "--format=s16le", "--channels=1", "--rate=11025", file});
    process_.waitForStarted(5000);
  }
  ~Recorder() { Stop(); }

  // The server starts sending a little while after the recorder connects; wait until it has
  // sent `ms` milliseconds.
  bool WaitForSound(int ms) {
    return WaitFor([&] { return Frames() >= static_cast<qint64>(ms) * kRate / 1000; }, 10000);
  }
  qint64 Frames() const { return QFileInfo(file_).size() / 2; }

  std::vector<float> Stop() {
    if (process_.state() != QProcess::NotRunning) {
      process_.terminate();  // SIGTERM to its PID
      if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(2000);
      }
    }
    QFile f(file_);
    std::vector<float> samples;
    if (!f.open(QIODevice::ReadOnly)) return samples;
    const QByteArray bytes = f.readAll();
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
      const auto s = static_cast<qint16>(static_cast<quint8>(bytes[i]) |
                                         static_cast<quint8>(bytes[i + 1]) << 8);
      samples.push_back(s / 32768.0f);
    }
    return samples;
  }

 private:
  QString file_;
  QProcess process_;
};

MonoPcm Clip(int index) {
  QFile f(ClipResources()[static_cast<std::size_t>(index)]);
  f.open(QIODevice::ReadOnly);
  const QByteArray bytes = f.readAll();
  return DecodeWave(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))
      .value_or(MonoPcm{});
}

float Rms(const std::vector<float>& s, std::size_t from, std::size_t to) {
  to = std::min(to, s.size());
  if (from >= to) return 0;
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
  return static_cast<float>(std::sqrt(sum / double(to - from)));
}

// Where sound begins in s[from, to): the first 10 ms block above a quiet whisper.
std::optional<std::size_t> Onset(const std::vector<float>& s, std::size_t from, std::size_t to) {
  constexpr std::size_t kBlock = kRate / 100;
  for (std::size_t i = from; i + kBlock <= std::min(to, s.size()); i += kBlock) {
    if (Rms(s, i, i + kBlock) > 0.02f) return i;
  }
  return std::nullopt;
}

// The lower half of the band: the server's two rate conversions shift the recording by a
// fraction of a sample, which the highest frequencies do not survive.
std::vector<float> Smooth(const std::vector<float>& s) {
  std::vector<float> out(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const float before = i > 0 ? s[i - 1] : 0, after = i + 1 < s.size() ? s[i + 1] : 0;
    out[i] = 0.25f * before + 0.5f * s[i] + 0.25f * after;
  }
  return out;
}

// How much of `clip` the recording holds from about `start` on: near 1 for the clip alone,
// near 0 for another sound. Each fifth of a second of the clip is matched on its own, at its
// best place up to 150 ms before and 400 ms after where it is due, so a late start or a gap in
// the stream on a busy machine does not hide it; the pieces count by their loudness.
float Presence(const std::vector<float>& recording, std::size_t start, const MonoPcm& clip) {
  const std::vector<float> rec = Smooth(recording), c = Smooth(clip.samples);
  constexpr std::size_t kPiece = kRate / 5, kBefore = kRate * 15 / 100, kAfter = kRate * 4 / 10;
  double weighted = 0, weights = 0;
  for (std::size_t from = 0; from + kPiece <= c.size(); from += kPiece) {
    double pieceEnergy = 0;
    for (std::size_t i = from; i < from + kPiece; ++i) pieceEnergy += double(c[i]) * c[i];
    if (pieceEnergy == 0) continue;
    const std::size_t due = start + from;
    float best = 0;
    for (std::size_t at = due > kBefore ? due - kBefore : 0;
         at <= due + kAfter && at + kPiece <= rec.size(); ++at) {
      double dot = 0, recEnergy = 0;
      for (std::size_t i = 0; i < kPiece; ++i) {
        dot += double(rec[at + i]) * c[from + i];
        recEnergy += double(rec[at + i]) * rec[at + i];
      }
      if (recEnergy > 0) best = std::max(best, float(dot / std::sqrt(recEnergy * pieceEnergy)));
    }
    weighted += best * pieceEnergy;
    weights += pieceEnergy;
  }
  return weights > 0 ? static_cast<float>(weighted / weights) : 0.0f;
}

// A clip list on a null sink of the test's own, with a recorder on its monitor.
class RealOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ServerAnswers()) {
      if (qEnvironmentVariableIsSet("VH_AUDIO_TESTS")) {
        FAIL() << "test.sh started a sound server, but it does not answer";
      }
      GTEST_SKIP() << "no PulseAudio server (./test.sh starts one)";
    }
    const QString name = QStringLiteral("vh_test_%1_%2")
                             .arg(QCoreApplication::applicationPid())
                             .arg(::testing::UnitTest::GetInstance()->current_test_info()->name());
    sink_ = std::make_unique<NullSink>(name);
    ASSERT_TRUE(sink_->loaded());
    const std::optional<QAudioDevice> device = sink_->Device();
    ASSERT_TRUE(device) << "Qt never listed the sink " << name.toStdString();
    player_ = std::make_unique<ClipPlayer>(std::make_unique<SinkOutput>(ClipResources(), device));
    ASSERT_TRUE(player_->output().IsOpen());
    SetActive(true);
    recorder_ = std::make_unique<Recorder>(sink_->monitor(), dir_.filePath("monitor.raw"));
    // About two seconds: the recorder's start-up, then half a second of sound from the sink.
    ASSERT_TRUE(recorder_->WaitForSound(500));
  }
  void TearDown() override {
    recorder_.reset();
    player_.reset();
    sink_.reset();
  }

  // Stands for the window system's report that this program, or another, is in front.
  static void SetActive(bool active) {
    Q_EMIT qGuiApp->applicationStateChanged(active ? Qt::ApplicationActive
                                                   : Qt::ApplicationInactive);
  }
  // Where the recording stands now, in frames.
  std::size_t Mark() const { return static_cast<std::size_t>(recorder_->Frames()); }

  QTemporaryDir dir_;
  std::unique_ptr<NullSink> sink_;
  std::unique_ptr<ClipPlayer> player_;
  std::unique_ptr<Recorder> recorder_;
};

TEST_F(RealOutput, ClipsStartedTogetherAreAllHeard) {
  // Two voice lines of about the same loudness.
  constexpr int kA = 4, kB = 9;  // "born to be wild", "die son of bitch"
  const MonoPcm a = Clip(kA), b = Clip(kB);
  std::vector<std::size_t> marks;

  // Two different clips at once.
  marks.push_back(Mark());
  player_->PlayClip(kA);
  player_->PlayClip(kB);
  Pump(2700);
  // One alone, to show that the measure tells them apart.
  marks.push_back(Mark());
  player_->PlayClip(kA);
  Pump(2200);
  // Two copies of one clip at once.
  marks.push_back(Mark());
  EXPECT_EQ(player_->PlayClip(kA), 0u);
  EXPECT_EQ(player_->PlayClip(kA), 1u);
  Pump(2200);
  marks.push_back(Mark());
  const std::vector<float> rec = recorder_->Stop();

  // Each part's sound begins within its own stretch: what was played at a mark reaches the
  // recorder's file after it.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 1 < marks.size(); ++i) {
    const std::optional<std::size_t> onset = Onset(rec, marks[i], marks[i + 1]);
    ASSERT_TRUE(onset) << "part " << i << " is silent";
    starts.push_back(*onset);
  }
  // The recording rises where the earlier of the clips' own samples rise.
  const std::size_t leadA = Onset(a.samples, 0, a.samples.size()).value_or(0);
  const std::size_t leadB = Onset(b.samples, 0, b.samples.size()).value_or(0);

  const std::size_t together = starts[0] - std::min(starts[0], std::min(leadA, leadB));
  const float aTogether = Presence(rec, together, a), bTogether = Presence(rec, together, b);
  const std::size_t alone = starts[1] - std::min(starts[1], leadA);
  const float aAlone = Presence(rec, alone, a), bAlone = Presence(rec, alone, b);
  const std::string presences = "A and B together: " + std::to_string(aTogether) + ", " +
                                std::to_string(bTogether) + "; A alone: " + std::to_string(aAlone) +
                                ", " + std::to_string(bAlone);
  // Measured on a quiet machine: about 0.98 and 0.15 alone, 0.75 and 0.85 together.
  EXPECT_GT(aAlone, 0.6f) << presences;
  EXPECT_LT(bAlone, 0.3f) << presences;
  EXPECT_GT(aTogether, 0.45f) << presences;
  EXPECT_GT(bTogether, 0.45f) << presences;

  // Two copies in step: about twice the amplitude of one.
  const std::size_t n = a.samples.size();
  const float one = Rms(rec, starts[1], starts[1] + n);
  const float two = Rms(rec, starts[2], starts[2] + n);
  EXPECT_GT(two, 1.5f * one) << "one copy " << one << ", two copies " << two;
}

TEST_F(RealOutput, MutedWhileAnotherProgramIsActive) {
  const std::size_t beforeMute = Mark();
  SetActive(false);
  player_->PlayClip(12);  // 2.5 s
  Pump(1200);
  const std::size_t back = Mark();
  SetActive(true);  // the copy started while muted is heard from here on
  Pump(2500);
  const std::size_t afterClip = Mark();
  player_->PlayClip(4);
  Pump(2200);
  const std::vector<float> rec = recorder_->Stop();

  EXPECT_EQ(Rms(rec, beforeMute, back), 0.0f);
  EXPECT_TRUE(Onset(rec, back, afterClip)) << "the muted copy was not heard after coming back";
  EXPECT_TRUE(Onset(rec, afterClip, rec.size()));
}

TEST_F(RealOutput, PlaysOnWhileTheWindowsThreadIsBlocked) {
  // As the greeting does: a play, then a pause in which no event is handled.
  const MonoPcm wild = Clip(4);
  const std::size_t played = Mark();
  player_->PlayClip(4);
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  const std::size_t resumed = Mark();
  Pump(500);
  const std::vector<float> rec = recorder_->Stop();

  // The file holds only what the server sent before `resumed`: the clip was already playing.
  const std::optional<std::size_t> onset = Onset(rec, played, resumed);
  ASSERT_TRUE(onset) << "silent until the thread was free again";
  const std::size_t lead = Onset(wild.samples, 0, wild.samples.size()).value_or(0);
  EXPECT_GT(Presence(rec, *onset - std::min(*onset, lead), wild), 0.6f);
}

// --- A sound output that fails ------------------------------------------------------------

// The lines a sound output says, from whichever thread says them.
class Notes {
 public:
  SilenceNote note() {
    return [this](const QString& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    };
  }
  QStringList lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  QStringList lines_;
};

bool NeedsServer() {
  if (ServerAnswers()) return true;
  if (qEnvironmentVariableIsSet("VH_AUDIO_TESTS")) {
    ADD_FAILURE() << "test.sh started a sound server, but it does not answer";
  }
  return false;
}

TEST(FailingOutput, ADeviceGoneBeforeItOpensEndsInSilenceWithOneLine) {
  if (!NeedsServer()) GTEST_SKIP() << "no PulseAudio server (./test.sh starts one)";
  std::optional<QAudioDevice> device;
  {
    NullSink sink(QStringLiteral("vh_gone_%1").arg(QCoreApplication::applicationPid()));
    ASSERT_TRUE(sink.loaded());
    device = sink.Device();
    ASSERT_TRUE(device);
  }  // unloaded: the server refuses a stream on it
  Notes notes;
  ClipPlayer player(std::make_unique<SinkOutput>(ClipResources(), device, notes.note()));
  ASSERT_TRUE(WaitFor([&] { return !player.output().IsOpen(); }, 10000))
      << "the output still counts as open";
  // Plays then return at once and make no copy.
  EXPECT_FALSE(player.PlayClip(12));
  EXPECT_EQ(player.CopyCount(12), 0u);
  Pump(300);
  ASSERT_EQ(notes.lines().size(), 1) << notes.lines().join('|').toStdString();
  EXPECT_TRUE(notes.lines()[0].startsWith(QString::fromUtf8("Som desligado: a saída de áudio")))
      << notes.lines()[0].toStdString();
  EXPECT_TRUE(notes.lines()[0].contains(QString::fromUtf8("não abriu")))
      << notes.lines()[0].toStdString();
}

// A PulseAudio server of the test's own, on a socket in a folder of its own, ended by its PID.
class OwnServer {
 public:
  explicit OwnServer(bool withSink) {
    QStringList args = {"-n",
                        "--daemonize=no",
                        "--exit-idle-time=-1",
                        "--use-pid-file=no",
                        "--realtime=no",
                        "--high-priority=no",
                        "--log-target=stderr",
                        "--log-level=error",
                        "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket()};
    if (withSink) args << "--load=module-null-sink sink_name=vh_own";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QDir(dir_.path()).mkdir("home");
    QDir(dir_.path()).mkdir("run");
    QFile::setPermissions(dir_.filePath("run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert("HOME", dir_.filePath("home"));
    env.insert("XDG_RUNTIME_DIR", dir_.filePath("run"));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start("pulseaudio", args);
    started_ =
        process_.waitForStarted(5000) && WaitFor([&] { return Pactl({"info"}) == 0; }, 10000);
  }
  ~OwnServer() {
    if (process_.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(process_.processId()), SIGCONT);
    ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
    process_.waitForFinished(5000);
  }
  bool started() const { return started_; }
  QString address() const { return "unix:" + socket(); }
  void Signal(int signal) { ::kill(static_cast<pid_t>(process_.processId()), signal); }
  // pactl against this server; its exit code, or -1.
  int Pactl(const QStringList& args, QByteArray* out = nullptr) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PULSE_SERVER", address());
    p.setProcessEnvironment(env);
    p.start("pactl", args);
    if (!p.waitForFinished(5000)) {
      p.kill();
      p.waitForFinished(2000);
      return -1;
    }
    if (out) *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  }
  // Whether some program's stream plays on the server.
  bool Playing() const {
    QByteArray out;
    return Pactl({"list", "short", "sink-inputs"}, &out) == 0 && !out.trimmed().isEmpty();
  }

 private:
  QString socket() const { return dir_.filePath("run/native"); }
  // No blank in the path: the server reads its modules' arguments split at blanks.
  QTemporaryDir dir_{QDir::tempPath() + "/vh-pulse-XXXXXX"};
  QProcess process_;
  bool started_ = false;
};

// The lobby process (tests/support/lobby_process.cpp) hosting with the given sound server; its
// standard error is kept apart. Ended by closing its input, or killed by its PID.
class HostProcess {
 public:
  HostProcess(int port, const QString& pulseServer, const QString& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PULSE_SERVER", pulseServer);
    env.insert("HOME", home);
    env.insert("XDG_RUNTIME_DIR", home);
    process_.setProcessEnvironment(env);
    process_.start(VH_LOBBY_PROCESS, {"host", QString::number(port)});
  }
  ~HostProcess() {
    if (process_.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
    process_.waitForFinished(5000);
  }
  bool WaitForReady() {
    return WaitFor(
        [&] {
          out_ += process_.readAllStandardOutput();
          return out_.contains("\nready\n") || out_.startsWith("ready\n");
        },
        20000);
  }
  // The program's own lines about the sound: Qt's warnings are left out.
  QStringList SoundLines() {
    err_ += process_.readAllStandardError();
    QStringList lines;
    for (const QString& line : QString::fromLocal8Bit(err_).split('\n')) {
      if (line.startsWith("Som ")) lines << line;
    }
    return lines;
  }
  // Closes its input, which ends it; true when it ended by itself with code 0 in time.
  bool End() {
    process_.closeWriteChannel();
    return process_.waitForFinished(15000) && process_.exitStatus() == QProcess::NormalExit &&
           process_.exitCode() == 0;
  }
  bool running() const { return process_.state() != QProcess::NotRunning; }

 private:
  QProcess process_;
  QByteArray out_, err_;
};

// Waits for a frame that begins with `prefix`; returns it, or an empty string.
std::string FrameStartingWith(Peer& peer, const std::string& prefix) {
  std::string found;
  WaitFor(
      [&] {
        for (const std::string& f : peer.frames()) {
          if (f.starts_with(prefix)) found = f;
        }
        return !found.empty();
      },
      10000);
  return found;
}

// Two raw peers, from the two addresses given, join the host at `port`; one's chat line reaches
// the other byte for byte.
void ExpectHostsAndRelays(int port, const QString& first, const QString& second) {
  Peer a(first, port);
  ASSERT_TRUE(a.connected());
  ASSERT_FALSE(FrameStartingWith(a, "IPLS:").empty()) << "no welcome";
  a.Send("NICK:Bia");
  Peer b(second, port);
  ASSERT_TRUE(b.connected());
  ASSERT_FALSE(FrameStartingWith(b, "IPLS:").empty()) << "no welcome";
  b.Send("NICK:Caio");
  ASSERT_FALSE(FrameStartingWith(a, "ENTR:Caio").empty()) << "the first peer never saw the second";
  const std::string line = "TEXT:Bia: go ready rock, o som caiu?";
  a.Send(line);
  EXPECT_EQ(FrameStartingWith(b, "TEXT:Bia"), line) << "the host did not relay the chat line";
}

// How the sound fails under the hosting program: before it starts, or once its clips play.
struct Failure {
  const char* name;
  enum Server { kNone, kEmpty, kWithSink } server;
  // Done to the server once the program's stream plays on it.
  std::function<void(OwnServer&)> whilePlaying;
  const char* line;  // what the one line says
};

TEST(FailingOutput, TheProgramStillHostsAndRelaysAndSaysOneLine) {
  if (QProcess::execute("sh", {"-c", "command -v pulseaudio >/dev/null"}) != 0) {
    if (qEnvironmentVariableIsSet("VH_AUDIO_TESTS")) FAIL() << "pulseaudio is not installed";
    GTEST_SKIP() << "no pulseaudio program (./test.sh installs it)";
  }
  const std::vector<Failure> failures = {
      {"nothing at the server's address", Failure::kNone, nullptr, "nenhuma saída de áudio"},
      {"a server without any output device", Failure::kEmpty, nullptr, "nenhuma saída de áudio"},
      {"the server killed while a clip plays", Failure::kWithSink,
       [](OwnServer& s) { s.Signal(SIGKILL); }, "parou (FatalError)"},
      {"the device unloaded while a clip plays", Failure::kWithSink,
       [](OwnServer& s) {
         s.Pactl({"unload-module", "module-null-sink"});
       },
       "parou de tocar"},
      {"the server stops answering while a clip plays", Failure::kWithSink,
       [](OwnServer& s) { s.Signal(SIGSTOP); }, "parou de tocar"},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.name);
    QTemporaryDir home(QDir::tempPath() + "/vh-home-XXXXXX");  // no blank: see OwnServer
    std::optional<OwnServer> server;
    QString address = "unix:" + home.filePath("nothing-here");
    if (failure.server != Failure::kNone) {
      server.emplace(failure.server == Failure::kWithSink);
      ASSERT_TRUE(server->started());
      address = server->address();
    }
    const int port = FreePort();
    HostProcess host(port, address, home.path());
    ASSERT_TRUE(host.WaitForReady());
    if (failure.whilePlaying) {
      // The greeting has opened the stream; the output pulls silence between clips.
      ASSERT_TRUE(WaitFor([&] { return server->Playing(); }, 10000));
      failure.whilePlaying(*server);
    }
    ExpectHostsAndRelays(port, "127.0.0.2", "127.0.0.3");
    // A stopped sink is noticed after 3 s without a pull.
    ASSERT_TRUE(WaitFor([&] { return !host.SoundLines().isEmpty(); }, 10000))
        << "no line says why the sound stopped";
    ExpectHostsAndRelays(port, "127.0.0.4", "127.0.0.5");
    EXPECT_TRUE(host.End()) << "the program did not end by itself";
    const QStringList lines = host.SoundLines();
    ASSERT_EQ(lines.size(), 1) << lines.join('|').toStdString();
    EXPECT_TRUE(lines[0].startsWith(QString::fromUtf8("Som desligado: ")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QString::fromUtf8(failure.line))) << lines[0].toStdString();
  }
}

// --- An output closed while it starts ------------------------------------------------------

// The program ends (its window closed, the output deleted) just as the sink fills its new
// stream's buffer: the output's thread is held back between the sink's first write, which left
// two pulls to queue, and its next events; the output is deleted meanwhile. Before the sink was
// stopped first, its deletion closed the stream, handled the queued pull on its way out, and
// that pull asked PulseAudio about the closed stream: PulseAudio aborted the program (one run
// in five of the app tests, four at a time against a freshly started server). Linux only, like
// this whole file: the fault is that of Qt's PulseAudio sink, and the watch above relies on the
// Linux dynamic linker taking the program's own definitions first. Qt's Windows sink pulls on a
// timer of its own and queues no pull.
TEST(ClosingOutput, WhileTheSinkFillsItsBufferAsksNothingAboutTheClosedStream) {
  if (!NeedsServer()) GTEST_SKIP() << "no PulseAudio server (./test.sh starts one)";
  NullSink sink(QStringLiteral("vh_closing_%1").arg(QCoreApplication::applicationPid()));
  ASSERT_TRUE(sink.loaded());
  const std::optional<QAudioDevice> device = sink.Device();
  ASSERT_TRUE(device);
  PulseWatch& watch = Watch();
  {
    std::lock_guard<std::mutex> lock(watch.mutex);
    watch.holding = false;
  }
  watch.callsWithoutStream = 0;
  watch.holdAfterWrite = true;
  Notes notes;
  auto output = std::make_unique<SinkOutput>(ClipResources(), device, notes.note());
  ASSERT_TRUE(output->IsOpen());
  output->Start(4);
  bool held = false;
  {
    std::unique_lock<std::mutex> lock(watch.mutex);
    held = watch.changed.wait_for(lock, std::chrono::seconds(10), [&] { return watch.holding; });
  }
  watch.holdAfterWrite = false;
  ASSERT_TRUE(held) << "the sink never wrote a first pull with more to come";
  output.reset();
  EXPECT_EQ(watch.callsWithoutStream.load(), 0)
      << "the sink asked PulseAudio about a stream it had closed (PulseAudio aborts there)";
  EXPECT_TRUE(notes.lines().isEmpty()) << notes.lines().join('|').toStdString();
}

// --- Without any sound server -------------------------------------------------------------

// Runs in a child process only (see below): the sound system is set up once per process.
TEST(NoAudioServer, DISABLED_Child) {
  FakeDialogs dialogs;
  NoSleep sleeps;
  Window w("Ana", FreePort());
  ASSERT_NE(w->DXWaveList1, nullptr);
  EXPECT_FALSE(w->DXWaveList1->output().IsOpen());
  w->PlayGreeting();
  for (int i = 0; i < 5000; ++i) {
    w->PlaySoundCues("Ana: go ready rock cool shake sob arg see you what a mess where are you");
    w->PlayClip(12);
  }
  for (int i = 0; i < kClipCount; ++i) EXPECT_EQ(w->DXWaveList1->CopyCount(i), 0u) << i;
  EXPECT_EQ(sleeps.calls, std::vector<int>{1500});
  EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST(NoAudioServer, TheProgramRunsSilentlyWithoutWaitingOrMessages) {
  QTemporaryDir dir;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PULSE_SERVER", "unix:" + dir.filePath("nothing-here"));
  env.insert("XDG_RUNTIME_DIR", dir.path());
  env.insert("HOME", dir.path());
  env.insert("QT_QPA_PLATFORM", "offscreen");
  QProcess child;
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_also_run_disabled_tests", "--gtest_filter=NoAudioServer.DISABLED_Child"});
  ASSERT_TRUE(child.waitForStarted(5000));
  const bool finished = child.waitForFinished(60000);
  if (!finished) {
    child.kill();  // SIGKILL to its PID
    child.waitForFinished(5000);
  }
  const QString out = QString::fromLocal8Bit(child.readAll());
  ASSERT_TRUE(finished) << "hung:\n" << out.toStdString();
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
  EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

}  // namespace
}  // namespace vh::test
