// Every caption of both windows shows whole with the fonts this system has, whatever their width
// against the fonts the layout was drawn with.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

#include "app/form1.h"
#include "app/form2.h"
#include "support/fixture.h"

namespace vh::test {
namespace {

QString Shown(QString text) {
  // "&Enviar" shows as "Enviar"; "&&" as "&".
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  text.remove(u'&');
  text.replace(u'\x01', u'&');
  return text;
}

// The room a caption has inside its control, and the room its text needs.
struct Room {
  int needWidth, haveWidth, needHeight, haveHeight;
};

Room RoomOf(QWidget* w) {
  const QFontMetrics m(w->font());
  QStyle* style = w->style();
  if (auto* label = qobject_cast<QLabel*>(w)) {
    const QSize need = m.size(Qt::TextShowMnemonic, label->text());
    return {need.width(), label->contentsRect().width(), need.height(),
            label->contentsRect().height()};
  }
  if (auto* box = qobject_cast<QCheckBox*>(w)) {
    const int tick = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                     style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box);
    return {tick + m.horizontalAdvance(Shown(box->text())), box->width(), m.height(),
            box->height()};
  }
  if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    const int margin = 2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
    return {m.horizontalAdvance(Shown(button->text())) + margin, button->width(), m.height(),
            button->height()};
  }
  if (auto* group = qobject_cast<QGroupBox*>(w)) {
    // The caption is set into the top edge at 7 pixels from the left, 2 pixels clear each side.
    return {7 + 2 + m.horizontalAdvance(group->title()) + 2, group->width(), m.height(),
            group->height()};
  }
  return {0, 0, 0, 0};
}

void ExpectWhole(QWidget* window) {
  int checked = 0;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    const bool caption = qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) ||
                         qobject_cast<QGroupBox*>(w);
    if (!caption || w->objectName().startsWith(QStringLiteral("qt_"))) continue;
    if (auto* label = qobject_cast<QLabel*>(w); label && label->text().isEmpty()) continue;
    ++checked;
    const Room r = RoomOf(w);
    const QString text = qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text()
                         : qobject_cast<QAbstractButton*>(w)
                             ? qobject_cast<QAbstractButton*>(w)->text()
                             : qobject_cast<QGroupBox*>(w)->title();
    EXPECT_LE(r.needWidth, r.haveWidth)
        << text.toStdString() << " in " << w->metaObject()->className() << " with "
        << w->font().family().toStdString();
    EXPECT_LE(r.needHeight, r.haveHeight) << text.toStdString();
  }
  EXPECT_GT(checked, 0);
}

TEST(Captions, EveryLabelAndButtonOfBothWindowsShowsItsWholeText) {
  FakeDialogs dialogs;
  Window w("Ana", FreePort());
  w->Mapa->setText(QStringLiteral("(none)"));
  ExpectWhole(w.form1.get());
  ExpectWhole(w.form2.get());
  // Grown from where they were placed, never moved.
  EXPECT_EQ(w.form2->Label1->pos(), QPoint(8, 8));
  EXPECT_EQ(w.form2->Label2->pos(), QPoint(8, 48));
  EXPECT_EQ(w->Label1->pos(), QPoint(8, 8));
}

}  // namespace
}  // namespace vh::test
