#pragma once

namespace host {

const char* usage_text();
const char* version_text();

}  // namespace host
