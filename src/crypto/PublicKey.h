#pragma once

// The key block every signature checked by the updater must verify
// against: the DER RSAPublicKey of the deployment's signing key followed by
// zero bytes, as in a public key file. It is generated from the build setting
// UPDATER_PUBLIC_KEY into the separate library updater_pubkey, which every
// executable that checks signatures links besides updater_core.
extern const unsigned char PUBLIC_KEY[2048];
