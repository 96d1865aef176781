#pragma once

#include "AboutContent.h"
#include "ClientEdition.h"

namespace palaverix::client {

// The shared about box filled from the client's texts and pictures.
AboutContent clientAboutContent(const ClientEdition& edition);

// Makes the client's about box visible; an open one is only shown again.
void showClientAbout(const ClientEdition& edition);

} // namespace palaverix::client
