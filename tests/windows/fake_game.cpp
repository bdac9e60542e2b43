// Stands in for the game in the launch tests: records how it was started (see gamerecord.h) and
// quits at once.
#include "support/gamerecord.h"

int main() {
  return vh::test::RecordThisStart() ? 0 : 1;
}
