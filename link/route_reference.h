#pragma once
#include "link/route_declaration.h"

#include <QList>
#include <QString>

// The route table of the protocol reference (docs/protocol.md), written from the routes'
// declarations: one Markdown row per route, in the order given.
QString routeReferenceTable(const QList<RouteDeclaration>& routes);
