#pragma once

#include "ShapingProxy.h"

// Checks that a ShapingProxy behaves as the link it models, against a small
// loopback server of its own: the round trip of a small request grows by
// twice the delay; 10 MB through one connection takes 10 MB over the rate
// (within 10 %); two connections at once share the rate evenly and finish
// within 10 % of each other; the proxy's counts equal the bytes each side
// sent. Prints every figure; returns whether all held.
class LinkSelfTest
{
public:
    explicit LinkSelfTest(const ShapingProxy::Link& link);
    bool run();

private:
    bool check(bool ok, const QString& line);

    ShapingProxy::Link link;
    bool passed = true;
};
