/*
 * Loads Tango_DLL by name, resolves each named entry point into a slot per table position, and
 * creates a controller instance id only when every tested one was found. Each generated forwarder
 * calls forward, which passes that id first; the destructor frees the id and unloads the library.
 */
#include "tangostage.h"

#include <QLibrary>

// m_entryPoints{} nulls every slot, so after a failed load each forwarder answers -1.
TangoStage::TangoStage() : m_status(StatusOk), m_lsid(0), m_entryPoints{} {
  m_library = std::make_unique<QLibrary>(QStringLiteral("Tango_DLL"));
  if (!m_library->load()) {
    m_status = StatusLoadFailed;
    return;
  }
  // Every name is looked up even after a miss, so the table is as full as the
  // library allows.
  for (const tango::NamedEntry &entry : tango::kNamedEntries) {
    const EntryPoint found = m_library->resolve(entry.name);
    // Position 9 fills slot 8; a name the library lacks leaves its slot null.
    m_entryPoints[entry.position - 1] = found;
    if (found == nullptr && entry.tested) m_status = StatusEntryMissing;
  }
  if (m_status == StatusOk) {
    using CreateLsid = int (*)(int32_t *);
    reinterpret_cast<CreateLsid>(m_entryPoints[tango::LSX_CreateLSID - 1])(&m_lsid);
  }
}

TangoStage::~TangoStage() {
  if (!m_library) return;
  if (const EntryPoint freeLsid = m_entryPoints[tango::LSX_FreeLSID - 1]) {
    using FreeLsid = int (*)(int32_t);
    reinterpret_cast<FreeLsid>(freeLsid)(m_lsid);
  }
  m_library->unload();
}

template <typename Function, typename... Args>
int TangoStage::forward(int position, Args... args) const {
  // Unnamed positions are never looked up, so their forwarders always answer -1.
  const EntryPoint entry = m_entryPoints[position - 1];
  if (entry == nullptr) return -1;
  return reinterpret_cast<Function>(entry)(m_lsid, args...);
}

#define TANGO_FORWARDER(position, forwarder, arity, kinds)            \
  int TangoStage::forwarder(TANGO_PARAMS_##arity kinds) {             \
    return forward<int (*)(int32_t TANGO_LEAD_PARAMS_##arity kinds)>( \
        position TANGO_LEAD_ARGS_##arity kinds);                      \
  }
#define TANGO_ENTRY(position, name, forwarder, tested, arity, kinds) \
  TANGO_FORWARDER(position, forwarder, arity, kinds)
#define TANGO_UNNAMED(position, forwarder, arity, kinds) \
  TANGO_FORWARDER(position, forwarder, arity, kinds)
#include "tango_entry_points.def"
#undef TANGO_FORWARDER
