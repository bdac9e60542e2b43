/*
 * Tries a list of folders until a sound library loads, then calls its entry and takes ownership of
 * the output it returns. Only a failed load moves on to the next folder: a library without the
 * entry, or one that returns null, ends the search. Failure gives one note and a silent output, so
 * the caller gets an object either way.
 */
#include "sound/soundmodule.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

namespace vh {
namespace {

QString& ExtraFolder() {
  static QString folder;
  return folder;
}

// No module, or one without the entry: silent for good.
class ClosedOutput : public ClipOutput {
 public:
  bool IsOpen() const override { return false; }
  std::optional<std::int64_t> LengthMs(int) const override { return std::nullopt; }
  std::int64_t NowMs() const override { return 0; }
  void Start(int) override {}
};

}  // namespace

void SetSoundModuleFolder(const QString& folder) {
  ExtraFolder() = folder;
}

std::unique_ptr<ClipOutput> OpenSoundModule(SilenceNote note) {
  const QDir beside(QCoreApplication::applicationDirPath());
  QStringList folders = {beside.path(),
                         beside.filePath(QStringLiteral(VH_INSTALLED_SOUND_MODULE_DIR))};
  // Read at each open, so SetSoundModuleFolder has to be called before it. A module that loads
  // from either folder above wins over this one.
  if (!ExtraFolder().isEmpty()) folders << ExtraFolder();
  QString why;
  for (const QString& folder : folders) {
    // Never unloaded: the output's code runs until the program ends.
    QLibrary module(QDir(folder).filePath(QStringLiteral("vesk-holvane-som")));
    if (!module.load()) {
      // The first folder's error is the one reported; later misses do not replace it.
      if (why.isEmpty()) why = module.errorString();
      continue;
    }
    const auto entry = reinterpret_cast<SoundModuleEntry>(module.resolve(kSoundModuleEntry));
    if (!entry) {
      why = module.errorString();
      break;
    }
    if (ClipOutput* output = entry(&note)) return std::unique_ptr<ClipOutput>(output);
    why = QStringLiteral("%1 não deu saída de áudio").arg(module.fileName());
    break;
  }
  if (note)
    note(SilenceLine(QStringLiteral("o módulo de som não pôde ser carregado (%1)").arg(why)));
  return std::make_unique<ClosedOutput>();
}

}  // namespace vh
