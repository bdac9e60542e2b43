/*
 * Takes the larger of present size and size hint, separately for width and height.
 */
#include "app/captions.h"

#include <QLabel>
#include <algorithm>

namespace vh {

void GrowToText(QLabel* label) {
  const QSize need = label->sizeHint();
  label->resize(std::max(label->width(), need.width()), std::max(label->height(), need.height()));
}

}  // namespace vh
