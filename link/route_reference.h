#pragma once
#include "link/route_spec.h"

#include <QList>
#include <QString>

// The route table of the protocol reference (docs/protocol.md), written from the routes'
// declarations: one Markdown row per route, in the order given.
QString routeReferenceTable(const QList<RouteSpec>& routes);
