#pragma once
#include <QList>
#include <QString>
#include <QStringList>

class XunfeiAdapter;
struct PipelineParameters;

// The network's recorded announcements after dialling (busy, empty number, switched off and the
// like): a small grammar for the offline recogniser, and the phrases that map recognised text
// to a result code ("da:" + code).
struct DialPhraseRow {
    QString code;
    QString variants; // joined by "|--|"; the first is the phrase the grammar recognises
};
const QList<DialPhraseRow>& dialPhraseTable();

// The grammar text (grammar call3), built from the phrase table.
QString dialGrammarText();

// A grammar result "key=value key=value ...": the recognised input, or empty when its
// confidence is below 8 or it names no input.
QString ParsePlainResult(const QString& text);
// A grammar result mapped to "da:" + code when its input contains a phrase variant (table
// order, first match); other text comes back as it is.
QString GrammarLookup(const QString& text);

// Builds and compiles the dial grammar once per process.
class DialGrammar {
public:
    explicit DialGrammar(XunfeiAdapter& xunfei);
    // True when compiled; built once: later calls return true without compiling again.
    bool BuildDialGrammar();
    // Sets the engine type and the pipeline for dial results and builds the grammar; true when
    // the grammar is ready (false for the system's local recognition).
    bool PrepareDialResultRecognition(PipelineParameters& parameters);

private:
    XunfeiAdapter& mXunfei;
    bool mBuilt = false;
};
