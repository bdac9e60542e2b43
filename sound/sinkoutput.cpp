#include "sound/sinkoutput.h"

#include <QAudioSink>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "sound/clips.h"
#include "sound/mixer.h"
#include "sound/wave.h"

namespace vh {
namespace {

// A tenth of a second queued in the server: a cue still follows its chat line at once, and a
// busy machine does not break the stream up.
constexpr int kBufferMicroseconds = 100'000;
constexpr int kStopWaitMs = 3000;

// What the sink pulls: the mixer's output in the sink's sample format and channel count.
class MixerStream : public QIODevice {
 public:
  MixerStream(std::shared_ptr<Mixer> mixer, const QAudioFormat& format, QObject* parent)
      : QIODevice(parent), mixer_(std::move(mixer)), format_(format) {
    // Enough for any read the sink asks for in one go; it reads in pieces of this at most.
    scratch_.resize(8192);
  }

  bool isSequential() const override { return true; }
  // The mix never runs dry: silence is a stream too.
  qint64 bytesAvailable() const override { return (1 << 20) + QIODevice::bytesAvailable(); }

 protected:
  qint64 readData(char* data, qint64 maxlen) override {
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

SinkOutput::SinkOutput(const std::vector<QString>& files, std::optional<QAudioDevice> device)
    : open_(std::make_shared<std::atomic<bool>>(false)) {
  // Whether there is an output is decided once, here, from the devices the system lists: with
  // none, Qt still accepts plays and never finishes them (QSoundEffect calls them "playing" for
  // ever). Without one nothing is loaded and every play returns at once.
  if (!device) {
    if (!QMediaDevices::audioOutputs().isEmpty()) device = QMediaDevices::defaultAudioOutput();
  }
  const bool haveDevice = device && !device->isNull();

  const QAudioFormat format = haveDevice ? OutputFormat(*device) : QAudioFormat();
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
  if (!haveDevice || !format.isValid()) return;

  open_->store(true);
  thread_ = new QThread;
  thread_->setObjectName(QStringLiteral("clip output"));
  worker_ = new QObject;
  worker_->moveToThread(thread_);
  thread_->start();
  QMetaObject::invokeMethod(
      worker_,
      [worker = worker_, device = *device, format, mixer = mixer_, open = open_] {
        auto* sink = new QAudioSink(device, format, worker);
        // The sink's child, so the sink lets go of it before it goes.
        auto* stream = new MixerStream(mixer, format, sink);
        stream->open(QIODevice::ReadOnly);
        sink->setBufferSize(format.bytesForDuration(kBufferMicroseconds));
        QObject::connect(sink, &QAudioSink::stateChanged, worker, [sink, open](QAudio::State) {
          if (sink->error() == QAudio::OpenError || sink->error() == QAudio::FatalError) {
            open->store(false);
          }
        });
        sink->start(stream);
        if (sink->error() == QAudio::OpenError || sink->error() == QAudio::FatalError) {
          open->store(false);
        }
      },
      Qt::QueuedConnection);
}

SinkOutput::~SinkOutput() {
  if (!thread_) return;
  // The sink is stopped and deleted on its own thread, which then ends.
  QMetaObject::invokeMethod(
      worker_,
      [worker = worker_] {
        delete worker;
        QThread::currentThread()->quit();
      },
      Qt::QueuedConnection);
  // A sound system that hangs must not hang the program's exit: such a thread is left behind,
  // still holding the mixer it shares.
  if (thread_->wait(QDeadlineTimer(kStopWaitMs))) delete thread_;
}

bool SinkOutput::IsOpen() const {
  return open_->load();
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
