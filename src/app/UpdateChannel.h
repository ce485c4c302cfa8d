#pragma once

// The update channel whose latest version the updater installs. The numbers
// are part of the settings and of the version query's field order.
enum UpdateChannel { StableChannel = 0, BetaChannel = 1, AlphaChannel = 2 };
