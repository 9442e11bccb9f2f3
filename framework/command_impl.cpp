/*
 * Builds the objects that the command templates hand out: the command cursor, the add operation
 * and the session's state message. The first two are filled by walking the template's
 * configurations, and a null template simply adds nothing.
 */
#include "command_impl.h"

LONG CommandCursorKind(LONG kind) {
    // The order is not ascending, so the kind must be looked up: 0 gives 12, 2 gives 10 and 7
    // gives 33.
    static constexpr LONG kinds[8] = {12, 11, 10, 14, 13, 31, 30, 33};
    if (kind < 0 || kind > 7) return -1;
    return kinds[kind];
}

HRESULT BuildCommandCursor(LONG kind, IQnTemplate* tmpl, IQnDataBase* database, IQnCursor** out) {
    if (!out) return E_POINTER;
    LONG cursorKind = CommandCursorKind(kind);
    if (cursorKind < 0) return E_INVALIDARG;
    // The cursor stays in a local pointer until Detach, so each early return releases it and
    // leaves *out untouched.
    ComPtr<IQnCursor> cursor;
    HRESULT hr = CreateCursor(cursorKind, nullptr, &cursor);
    if (FAILED(hr)) return hr;
    ComPtr<IQnCfgColl> configs;
    hr = CreateCfgCollection(&configs);   // framework kind 11
    if (FAILED(hr)) return hr;
    ForEachTemplateConfiguration(tmpl, [&](IUnknown* item) {
        configs->AddTail(item, nullptr);
        return true;
    });
    if (database) {
        if (auto own = QueryTo<IQnConfiguration>(database)) configs->AddTail(own.Get(), nullptr);
    }
    hr = cursor->SetConfigurations(configs);
    if (FAILED(hr)) return hr;
    *out = cursor.Detach();
    return S_OK;
}

ComPtr<IQnDbOptAdd> BuildAddOption(IQnTemplate* tmpl) {
    ComPtr<IQnDbOptAdd> op;
    if (FAILED(CreateAddOperation(&op)) || !op) return nullptr;
    ForEachTemplateConfiguration(tmpl, [&](IUnknown* item) {
        auto draft = QueryTo<IQnCfgDraft>(item);
        if (!draft) return true;
        LONG value = 0;
        if (SUCCEEDED(draft->get_SettingValue(&value))) op->SetCfgValue(value);
        // The zero preset skips the loop when no count is written. An entry that cannot be read is
        // left out and the rest are still copied.
        LONG count = 0;
        draft->GetEntryCount(&count);
        for (LONG i = 0; i < count; ++i) {
            GUID id{};
            qn::Bstr name;
            if (SUCCEEDED(draft->GetEntry(i, &id, name.Out()))) op->AddCfgEntry(id, name.Get());
        }
        return true;
    });
    return op;
}

HRESULT NotifySessionCommandState(IQnDocument* document, LONG lParam, IQnTarget* source) {
    auto target = QueryTo<IQnTarget>(GetDocumentSession(document));
    if (!target) return E_UNEXPECTED;
    ComPtr<IQnMessage> message;
    HRESULT hr = CreateMessage(&message);
    if (FAILED(hr)) return hr;
    message->put_Message(MSG_COMMAND_STATE);
    message->put_lParam(lParam);
    // The target's answer is not passed on: S_OK means the message was sent, not that the session
    // acted on it.
    LONG result = QNMSGRET_Ignore;
    qn::cmd::SendMessageTo(target, message, source, &result);   // delivered now, and logged
    return S_OK;
}
