#pragma once
#include <QString>

struct QnvEventRecord;

// The text field of an event record: up to its first NUL or the end of the field, which the
// library does not promise to terminate, decoded from the wire charset.
QString recordText(const QnvEventRecord& record);
