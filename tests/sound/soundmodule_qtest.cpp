// The sound module, loaded the first time a clip plays: from the build folder it opens the output
// (or the output itself says why it is silent), and without it the clips are silent with one line
// that names the module. Runs under Wine too, where the module is a DLL.
#include "sound/soundmodule.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "sound/clips.h"

namespace vh {
namespace {

struct Lines {
  QStringList said;
  SilenceNote note() {
    return [this](const QString& line) { said << line; };
  }
};

TEST(SoundModule, LoadsAndOpensTheOutputOrTheOutputSaysWhyNot) {
  Lines lines;
  const std::unique_ptr<ClipOutput> output = OpenSoundModule(lines.note());
  ASSERT_NE(output, nullptr);
  if (output->IsOpen()) {
    EXPECT_TRUE(lines.said.isEmpty()) << lines.said.join('|').toStdString();
    for (int clip = 0; clip < kClipCount; ++clip) EXPECT_TRUE(output->LengthMs(clip)) << clip;
    output->Start(0);
  } else {
    // No sound server here: the output's own reason, not the module's.
    ASSERT_EQ(lines.said.size(), 1);
    EXPECT_TRUE(lines.said[0].startsWith(QString::fromUtf8("Som desligado: ")));
    EXPECT_FALSE(lines.said[0].contains(QString::fromUtf8("módulo")))
        << lines.said[0].toStdString();
  }
}

TEST(SoundModule, WithoutItTheClipsAreSilentAndOneLineSaysWhy) {
  QTemporaryDir empty;
  SetSoundModuleFolder(empty.path());
  Lines lines;
  const std::unique_ptr<ClipOutput> output = OpenSoundModule(lines.note());
  SetSoundModuleFolder(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
  ASSERT_NE(output, nullptr);
  EXPECT_FALSE(output->IsOpen());
  EXPECT_FALSE(output->LengthMs(0));
  output->Start(0);  // returns at once, plays nothing
  ASSERT_EQ(lines.said.size(), 1);
  EXPECT_TRUE(lines.said[0].startsWith(
      QString::fromUtf8("Som desligado: o módulo de som não pôde ser carregado (")))
      << lines.said[0].toStdString();
}

}  // namespace
}  // namespace vh
