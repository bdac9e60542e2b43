#include "sound/sinkoutput.h"

#include <QAudioSink>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QIODevice>
#include <QMediaDevices>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/audiodevices.h"
#include "sound/clips.h"
#include "sound/mixer.h"
#include "sound/wave.h"

namespace vh {
namespace {

// A tenth of a second queued in the server: a cue still follows its chat line at once, and a
// busy machine does not break the stream up.
constexpr int kBufferMicroseconds = 100'000;
constexpr int kStopWaitMs = 3000;
// A PulseAudio null sink opened in 4 to 23 ms on a 2-core machine at a load of 14; 5 s is a
// sink that will never open.
constexpr int kOpenDeadlineMs = 5000;
// How soon an error that changes no state (a failed write) ends the output.
constexpr int kCheckMs = 500;
// The sink pulls every 20 ms (PulseAudio) or every half of its 0.1 s buffer (Windows); three
// seconds without a pull is a sink that has stopped.
constexpr qint64 kStallMs = 3000;

// What the sink pulls: the mixer's output in the sink's sample format and channel count.
class MixerStream : public QIODevice {
 public:
  MixerStream(std::shared_ptr<Mixer> mixer, const QAudioFormat& format, QObject* parent)
      : QIODevice(parent), mixer_(std::move(mixer)), format_(format) {
    // Enough for any read the sink asks for in one go; it reads in pieces of this at most.
    scratch_.resize(8192);
    lastRead_.start();
  }

  bool isSequential() const override { return true; }
  // Milliseconds since the sink last pulled, or since the stream was made.
  qint64 SinceLastRead() const { return lastRead_.elapsed(); }
  // The mix never runs dry: silence is a stream too.
  qint64 bytesAvailable() const override { return (1 << 20) + QIODevice::bytesAvailable(); }

 protected:
  qint64 readData(char* data, qint64 maxlen) override {
    lastRead_.start();
    const int frameBytes = format_.bytesPerFrame();
    const int channels = format_.channelCount();
    const qint64 frames = maxlen / frameBytes;
    qint64 done = 0;
    while (done < frames) {
      const auto n = static_cast<std::size_t>(
          std::min<qint64>(frames - done, static_cast<qint64>(scratch_.size())));
      mixer_->Render(scratch_.data(), n);
      char* at = data + done * frameBytes;
      for (std::size_t f = 0; f < n; ++f) {
        for (int c = 0; c < channels; ++c) {
          Put(at, scratch_[f]);
          at += format_.bytesPerSample();
        }
      }
      done += static_cast<qint64>(n);
    }
    return done * frameBytes;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  void Put(char* at, float v) const {
    switch (format_.sampleFormat()) {
      case QAudioFormat::UInt8: {
        const auto s = static_cast<quint8>(std::lround(v * 127.0f) + 128);
        std::memcpy(at, &s, 1);
        break;
      }
      case QAudioFormat::Int16: {
        const auto s = static_cast<qint16>(std::lround(v * 32767.0f));
        std::memcpy(at, &s, sizeof s);
        break;
      }
      case QAudioFormat::Int32: {
        const auto s = static_cast<qint32>(std::lround(static_cast<double>(v) * 2147483647.0));
        std::memcpy(at, &s, sizeof s);
        break;
      }
      default:
        std::memcpy(at, &v, sizeof v);
        break;
    }
  }

  std::shared_ptr<Mixer> mixer_;
  QAudioFormat format_;
  std::vector<float> scratch_;
  QElapsedTimer lastRead_;
};

// The clips' own format where the device takes it, so the server does the one conversion.
QAudioFormat OutputFormat(const QAudioDevice& device) {
  QAudioFormat format;
  format.setSampleRate(11025);
  format.setChannelCount(1);
  format.setSampleFormat(QAudioFormat::Int16);
  if (device.isFormatSupported(format)) return format;
  format = device.preferredFormat();
  if (format.sampleFormat() == QAudioFormat::Unknown) format.setSampleFormat(QAudioFormat::Int16);
  return format;
}

QString ErrorName(QAudio::Error error) {
  switch (error) {
    case QAudio::OpenError:
      return QStringLiteral("OpenError");
    case QAudio::IOError:
      return QStringLiteral("IOError");
    case QAudio::FatalError:
      return QStringLiteral("FatalError");
    default:
      return QString::number(static_cast<int>(error));
  }
}

// Plays the mix through one QAudioSink on the output's thread, and ends the output when the
// sink fails. After a failure the sink is only deleted, and the thread ends: Qt's PulseAudio
// engine lives on this thread and would otherwise try a lost server again every 3 s, with a
// warning each time.
class SinkRunner : public QObject {
 public:
  SinkRunner(const QAudioDevice& device, const QAudioFormat& format, QString name,
             std::shared_ptr<Mixer> mixer, std::shared_ptr<OutputState> state, QObject* parent)
      : QObject(parent),
        name_(std::move(name)),
        state_(std::move(state)),
        sink_(new QAudioSink(device, format, this)),
        // The sink's child, so the sink lets go of it before it goes.
        stream_(new MixerStream(std::move(mixer), format, sink_)) {
    stream_->open(QIODevice::ReadOnly);
    sink_->setBufferSize(format.bytesForDuration(kBufferMicroseconds));
    sink_->start(stream_);
    state_->Started();
    if (EndOnError(QStringLiteral("não abriu"))) return;
    connect(sink_, &QAudioSink::stateChanged, this,
            [this](QAudio::State) { EndOnError(QStringLiteral("parou")); });
    connect(&check_, &QTimer::timeout, this, &SinkRunner::Check);
    sinceCheck_.start();
    check_.start(kCheckMs);
  }
  ~SinkRunner() override {
    if (sink_) Retire();
  }

 private:
  bool EndOnError(const QString& what) {
    if (!sink_) return true;
    const QAudio::Error error = sink_->error();
    if (error != QAudio::OpenError && error != QAudio::IOError && error != QAudio::FatalError) {
      return false;
    }
    End(QStringLiteral("%1 (%2)").arg(what, ErrorName(error)));
    return true;
  }

  // A failed write sets the error without a change of state, and a PulseAudio stream killed by
  // the server (its sink unloaded) leaves the sink waiting without end and without an error: it
  // has stopped pulling. The check's own pace tells a stopped sink from a thread that the
  // machine did not run.
  void Check() {
    if (EndOnError(QStringLiteral("parou"))) return;
    const bool ran = sinceCheck_.restart() < 2 * kCheckMs;
    if (ran && stream_->SinceLastRead() > kStallMs) End(QStringLiteral("parou de tocar"));
  }

  void End(const QString& what) {
    state_->Fail(QStringLiteral("a saída de áudio \"%1\" %2").arg(name_, what));
    check_.stop();
    Retire();
    sink_->deleteLater();
    sink_ = nullptr;
    QThread::currentThread()->quit();
  }

  // Qt's PulseAudio sink, deleted while it plays, closes its stream but goes on counting as
  // playing, and handles the events queued for it before it goes. While it fills its buffer (the
  // first 0.1 s, or after any pause of this thread) it queues a feed for each further 20 ms the
  // server asks for; that feed then asks PulseAudio about the closed stream, and PulseAudio aborts
  // the program. A stopped sink drops the feed.
  void Retire() {
    sink_->disconnect(this);
    sink_->stop();
  }

  QString name_;
  std::shared_ptr<OutputState> state_;
  QAudioSink* sink_;
  MixerStream* stream_;
  QTimer check_;
  QElapsedTimer sinceCheck_;
};

std::optional<MonoPcm> LoadClip(const QString& file) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = f.readAll();
  return DecodeWave(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

}  // namespace

std::vector<QString> ClipResources() {
  std::vector<QString> files;
  for (std::string_view name : kClipFiles) {
    files.push_back(QStringLiteral(":/assets/clips/") +
                    QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
  }
  return files;
}

void OutputState::Fail(const QString& why) {
  open_.store(false);
  if (failed_.exchange(true)) return;
  if (note_) note_(SilenceLine(why));
}

SinkOutput::SinkOutput(const std::vector<QString>& files, std::optional<QAudioDevice> device,
                       SilenceNote note)
    : state_(std::make_shared<OutputState>(std::move(note))) {
  // Whether there is an output is decided here, from the devices the system lists: with none,
  // Qt still accepts plays and never finishes them (QSoundEffect calls them "playing" for ever).
  // Without one nothing is loaded and every play returns at once. Qt is asked only once the
  // system can give the list at all: Qt Multimedia 6.4 for Windows reads through the device
  // enumerator it failed to create (under Wine with its PulseAudio driver and no server).
  QString why;
  if (!device) {
    if (const std::optional<std::string> unavailable = AudioDeviceListUnavailable()) {
      why = QStringLiteral("o sistema não dá a lista de saídas de áudio (%1)")
                .arg(QString::fromStdString(*unavailable));
    } else if (QMediaDevices::audioOutputs().isEmpty()) {
      why = QStringLiteral("nenhuma saída de áudio");
    } else {
      device = QMediaDevices::defaultAudioOutput();
    }
  }
  if (why.isEmpty() && (!device || device->isNull()))
    why = QStringLiteral("nenhuma saída de áudio");
  const bool haveDevice = why.isEmpty();

  const QAudioFormat format = haveDevice ? OutputFormat(*device) : QAudioFormat();
  if (haveDevice && !format.isValid()) {
    why = QStringLiteral("a saída de áudio \"%1\" não diz em que formato toca")
              .arg(device->description());
  }
  std::vector<MonoPcm> clips;
  for (const QString& file : files) {
    std::optional<MonoPcm> pcm = haveDevice ? LoadClip(file) : std::nullopt;
    if (pcm) {
      lengths_.push_back(static_cast<std::int64_t>(
          (pcm->samples.size() * 1000 + static_cast<std::size_t>(pcm->rate) - 1) /
          static_cast<std::size_t>(pcm->rate)));
      clips.push_back(std::move(*pcm));
    } else {
      lengths_.push_back(std::nullopt);
      clips.emplace_back();
    }
  }
  mixer_ = std::make_shared<Mixer>(std::move(clips), format.isValid() ? format.sampleRate() : 1);

  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    mixer_->SetMuted(app->applicationState() != Qt::ApplicationActive);
    connect(app, &QGuiApplication::applicationStateChanged, this,
            [mixer = mixer_](Qt::ApplicationState state) {
              mixer->SetMuted(state != Qt::ApplicationActive);
            });
  }
  if (!why.isEmpty()) {
    state_->Fail(why);
    return;
  }

  state_->Opened();
  thread_ = new QThread;
  thread_->setObjectName(QStringLiteral("clip output"));
  worker_ = new QObject;
  worker_->moveToThread(thread_);
  thread_->start();
  const QString name = device->description();
  QMetaObject::invokeMethod(
      worker_,
      [worker = worker_, device = *device, format, name, mixer = mixer_, state = state_] {
        new SinkRunner(device, format, name, mixer, state, worker);
      },
      Qt::QueuedConnection);
  // Qt's PulseAudio sink waits without end for a stream that fails while it connects (a device
  // gone between the list and the open).
  QTimer::singleShot(kOpenDeadlineMs, this, [state = state_, name] {
    if (!state->started()) {
      state->Fail(QStringLiteral("a saída de áudio \"%1\" não abriu em %2 s")
                      .arg(name)
                      .arg(kOpenDeadlineMs / 1000));
    }
  });
}

SinkOutput::~SinkOutput() {
  if (!thread_) return;
  // The sink is stopped and deleted on its own thread, which then ends; a thread that already
  // ended after a failure leaves the worker to be deleted here.
  QPointer<QObject> worker = worker_;
  QMetaObject::invokeMethod(
      worker_,
      [worker = worker_] {
        delete worker;
        QThread::currentThread()->quit();
      },
      Qt::QueuedConnection);
  // A sound system that hangs must not hang the program's exit: such a thread is left behind,
  // still holding the mixer it shares.
  if (thread_->wait(QDeadlineTimer(kStopWaitMs))) {
    delete worker.data();
    delete thread_;
  }
}

bool SinkOutput::IsOpen() const {
  return state_->open();
}

std::optional<std::int64_t> SinkOutput::LengthMs(int clip) const {
  if (clip < 0 || clip >= static_cast<int>(lengths_.size())) return std::nullopt;
  return lengths_[static_cast<std::size_t>(clip)];
}

std::int64_t SinkOutput::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SinkOutput::Start(int clip) {
  mixer_->Start(clip);
}

bool SinkOutput::muted() const {
  return mixer_->muted();
}

}  // namespace vh
