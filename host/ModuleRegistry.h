// The module registry: the host's table of native module classes. Each module class adds
// itself when the program image loads (HOST_EXPORT_MODULE), before `main` runs; the host
// reads the table when it starts and when the script first reaches a module.
//
// Thread contract: modules add themselves while the image loads, on one thread, before any
// other starts; afterwards the table is only read (script thread, main thread at start-up).
#pragma once

#include "host/ArgumentConversion.h"
#include "host/ModuleBase.h"
#include "host/Promise.h"
#include "platform/foundation/Value.h"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace host {

enum class MethodKind { Promise, Plain };

// A call whose arguments have been converted, waiting to be entered on the method queue.
// Promise methods get the pair; plain methods get null.
using PreparedCall = std::move_only_function<void(Module&, std::pair<Resolve, Reject>*)>;

struct MethodInfo {
    std::string name;
    MethodKind kind;
    size_t arity; // arguments before the promise pair
    // Converts the script's arguments; an error text names the argument that failed.
    std::function<std::expected<PreparedCall, std::string>(std::vector<platform::Value>)> prepare;
};

struct ModuleInfo {
    std::string name;
    bool needsMainThreadSetup = false;
    std::function<std::shared_ptr<Module>()> factory;
    std::vector<MethodInfo> methods;

    const MethodInfo* method(const std::string& methodName) const;
};

class ModuleRegistry {
public:
    static ModuleRegistry& shared();
    void add(ModuleInfo info);
    const ModuleInfo* find(const std::string& name) const;
    const std::vector<ModuleInfo>& modules() const { return modules_; }

private:
    std::vector<ModuleInfo> modules_;
};

namespace detail {

template<class T>
using ArgumentType = std::remove_cvref_t<T>;

// A value as the message of a failure shows it: short, even for a large argument.
inline std::string shortDescription(const platform::Value& v)
{
    constexpr size_t Longest = 200;
    std::string text = v.debugDescription();
    if (text.size() <= Longest)
        return text;
    size_t cut = Longest;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut; // not inside a UTF-8 sequence
    return text.substr(0, cut) + "...";
}

template<class Tuple, size_t... I>
std::expected<Tuple, std::string> convertArguments(const std::string& where, std::vector<platform::Value>& args,
    std::index_sequence<I...>)
{
    if constexpr (sizeof...(I) == 0) {
        return Tuple {};
    } else {
    std::string failure;
    auto one = [&]<size_t Index>(std::integral_constant<size_t, Index>) {
        using T = std::tuple_element_t<Index, Tuple>;
        platform::Value& v = Index < args.size() ? args[Index] : (args.resize(Index + 1), args[Index]);
        auto converted = Argument<T>::from(v);
        if (!converted && failure.empty())
            failure = "Argument " + std::to_string(Index) + " of " + where + " must be " + Argument<T>::typeName
                + ", got " + shortDescription(v);
        return converted ? std::move(*converted) : T {};
    };
    Tuple tuple { one(std::integral_constant<size_t, I> {})... };
    if (!failure.empty())
        return std::unexpected(failure);
    return tuple;
    }
}

template<class... P>
struct Last2 {
    static constexpr bool isPromise = false;
};
template<class... P>
    requires(sizeof...(P) >= 2)
struct Last2<P...> {
    using Tuple = std::tuple<P...>;
    static constexpr size_t N = sizeof...(P);
    static constexpr bool isPromise = std::is_same_v<ArgumentType<std::tuple_element_t<N - 2, Tuple>>, Resolve>
        && std::is_same_v<ArgumentType<std::tuple_element_t<N - 1, Tuple>>, Reject>;
};

template<class Tuple, size_t... I>
auto takeFirst(std::index_sequence<I...>) -> std::tuple<ArgumentType<std::tuple_element_t<I, Tuple>>...>;

} // namespace detail

template<class M>
class ModuleDefinition {
public:
    explicit ModuleDefinition(ModuleInfo& info)
        : info_(info)
    {
    }

    // A promise method: its last two parameters are Resolve and Reject.
    template<class... P>
    ModuleDefinition& promise(std::string name, void (M::*method)(P...))
    {
        static_assert(detail::Last2<P...>::isPromise, "a promise method ends with (host::Resolve, host::Reject)");
        constexpr size_t arity = sizeof...(P) - 2;
        using Args = decltype(detail::takeFirst<std::tuple<P...>>(std::make_index_sequence<arity> {}));
        add(std::move(name), MethodKind::Promise, arity, [method](const std::string& where, std::vector<platform::Value> values)
                -> std::expected<PreparedCall, std::string> {
            auto args = detail::convertArguments<Args>(where, values, std::make_index_sequence<arity> {});
            if (!args)
                return std::unexpected(args.error());
            return PreparedCall([method, args = std::move(*args)](Module& module, std::pair<Resolve, Reject>* pair) mutable {
                std::apply([&](auto&... a) { (static_cast<M&>(module).*method)(std::move(a)..., pair->first, pair->second); }, args);
            });
        });
        return *this;
    }

    // A plain method: returns nothing to the script.
    template<class... P>
    ModuleDefinition& plain(std::string name, void (M::*method)(P...))
    {
        constexpr size_t arity = sizeof...(P);
        using Args = std::tuple<detail::ArgumentType<P>...>;
        add(std::move(name), MethodKind::Plain, arity, [method](const std::string& where, std::vector<platform::Value> values)
                -> std::expected<PreparedCall, std::string> {
            auto args = detail::convertArguments<Args>(where, values, std::make_index_sequence<arity> {});
            if (!args)
                return std::unexpected(args.error());
            return PreparedCall([method, args = std::move(*args)](Module& module, std::pair<Resolve, Reject>*) mutable {
                std::apply([&](auto&... a) { (static_cast<M&>(module).*method)(std::move(a)...); }, args);
            });
        });
        return *this;
    }

private:
    void add(std::string name, MethodKind kind, size_t arity,
        std::function<std::expected<PreparedCall, std::string>(const std::string&, std::vector<platform::Value>)> prepare)
    {
        std::string where = info_.name + "." + name;
        info_.methods.push_back(MethodInfo { std::move(name), kind, arity,
            [prepare = std::move(prepare), where = std::move(where)](std::vector<platform::Value> values) {
                return prepare(where, std::move(values));
            } });
    }

    ModuleInfo& info_;
};

// Registers module class M under its class name when the program image loads.
template<class M>
struct ModuleRegistrar {
    explicit ModuleRegistrar(const char* className)
    {
        ModuleInfo info;
        info.name = className;
        info.needsMainThreadSetup = M::needsMainThreadSetup();
        info.factory = [] {
            auto made = std::static_pointer_cast<Module>(std::make_shared<M>());
            made->didCreate();
            return made;
        };
        ModuleDefinition<M> definition(info);
        M::describe(definition);
        ModuleRegistry::shared().add(std::move(info));
    }
};

} // namespace host

#define HOST_EXPORT_MODULE(Class) \
    static const ::host::ModuleRegistrar<Class> hostModuleRegistrar_##Class(#Class);
