/*
 * Holds the global options record and restores its declared defaults.
 */
#include "frame/settings.h"

namespace frame {

ControlSettingsRecord ControlSettings;

void reset_settings() {
  ControlSettings = ControlSettingsRecord{};
}

}  // namespace frame
