#include "frame/settings.h"

namespace frame {

SettingsRecord ControlSettings;

void reset_settings() { ControlSettings = SettingsRecord{}; }

}  // namespace frame
