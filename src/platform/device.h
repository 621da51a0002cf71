// Labels of this device, as shown to the portal and the team.
#pragma once

#include <string>

namespace qvx::platform {

// The pretty host name (/etc/machine-info PRETTY_HOSTNAME or hostnamectl's
// static name), else gethostname().
std::string device_name();

// /sys/class/dmi/id/product_name, else "Linux PC".
std::string device_model();

}  // namespace qvx::platform
