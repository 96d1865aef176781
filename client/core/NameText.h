#pragma once

#include "ClientEdition.h"

#include <QString>

namespace palaverix::client {

// Why the server would refuse name, in the edition's words; empty for a
// name of the right form (whether it is free only the server knows). The
// settings dialog and the web gateway both tell their users this.
QString nameProblemText(const ClientEdition& edition, const QString& name);

} // namespace palaverix::client
