// The nodes of a comment file as libxml2's SAX2 push parser finds them,
// handed to the node handler at once. No tree of the document is built: a
// chat costs its callbacks and nothing more.
#pragma once
#include <libxml/parser.h>

#include <cstddef>
#include <exception>
#include <string>
#include <vector>

#include "reader/node.h"

// An element of the document that has begun and not ended.
struct SaxOpenRecord {
  bool empty = false;          // written as an empty-element tag: its end is no node
  bool stacked = false;        // on the context's node stack, which bounds the depth
  xmlNodePtr built = nullptr;  // the element as libxml2 built it to register its IDs
};

// The state of one parse through SAX2.
struct SaxParseRecord {
  ParseRecord* parse = nullptr;
  xmlParserCtxtPtr ctxt = nullptr;  // the document's context; an entity's text is parsed in another
  std::exception_ptr failure;       // raised by the node handler; no node is handled after it
  // The text or CDATA section being gathered: it is whole once another node
  // begins.
  bool gathering = false;
  NodeKindValue gatherKind = kNodeText;
  std::string text;
  std::size_t textLength = 0;  // of the text, as libxml2 measures it
  bool textMeasured = false;   // libxml2 measures the text's next characters
  std::vector<SaxOpenRecord> open;  // the document's own elements
  int copyDepth = 0;                // elements open within nodes copied in for an entity
  xmlNodePtr stackNode = nullptr;   // what the node stack holds for an element of no tree
  // The element being handed over: its name with a prefix, and its
  // attributes, whose names with a prefix (and, for nodes copied in, values)
  // are kept in `attrBytes`; the others are libxml2's own.
  std::string name;
  std::string attrBytes;
  std::vector<NodeAttributeRecord> attrs;
};

// A push parser over the first `size` bytes of `chunk` (none: 0) of the
// document at `path`, parsed with `options`, handing its nodes to
// fncXmlNode(…, *sax.parse). Null when libxml2 has no memory for it.
xmlParserCtxtPtr fncSaxCreate(SaxParseRecord& sax, const char* chunk, int size, const char* path, int options);

// Frees the parser and what it made.
void fncSaxFree(SaxParseRecord& sax);

// Raises again what the node handler raised while the last chunk was parsed.
void fncSaxRaise(const SaxParseRecord& sax);
