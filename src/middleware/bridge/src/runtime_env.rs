//! ZENOH_RUNTIME, checked before a session opens.
//!
//! zenoh reads this variable (RON: the parameters of its tokio runtimes) when its first runtime
//! starts, and aborts the process when it cannot parse it or a runtime cannot be built from it.
//! It is read here first, the way zenoh reads it, so that opening a session fails with a text
//! instead. Once a session has opened, zenoh has read it for good.

use std::sync::atomic::{AtomicBool, Ordering};

use ron::{extensions::Extensions, options::Options};
use serde::Deserialize;

const ZENOH_RUNTIME: &str = "ZENOH_RUNTIME";

// The names zenoh gives its runtimes, the targets of a handover.
#[derive(Deserialize)]
enum Runtime {
    #[serde(rename = "app")]
    Application,
    #[serde(rename = "acc")]
    Acceptor,
    #[serde(rename = "tx")]
    Tx,
    #[serde(rename = "rx")]
    Rx,
    #[serde(rename = "net")]
    Net,
}

// One runtime's parameters. The type names are zenoh's: RON checks a struct name when the text
// gives one.
#[derive(Deserialize)]
#[serde(deny_unknown_fields, default)]
struct RuntimeParamHelper {
    worker_threads: usize,
    max_blocking_threads: usize,
    #[allow(dead_code)] // only checked for a valid name
    handover: Option<Runtime>,
}

impl Default for RuntimeParamHelper {
    fn default() -> Self {
        Self {
            worker_threads: 1,
            max_blocking_threads: 50,
            handover: None,
        }
    }
}

#[derive(Deserialize)]
#[serde(deny_unknown_fields)]
struct AbstractRuntimeParam {
    #[serde(default)]
    app: RuntimeParamHelper,
    #[serde(default)]
    acc: RuntimeParamHelper,
    #[serde(default)]
    tx: RuntimeParamHelper,
    #[serde(default)]
    rx: RuntimeParamHelper,
    #[serde(default)]
    net: RuntimeParamHelper,
}

/// Why `text`, as the value of ZENOH_RUNTIME, would abort the process; None when it would not.
fn runtime_param_fault(text: &str) -> Option<String> {
    let params = match Options::default()
        .with_default_extension(Extensions::IMPLICIT_SOME)
        .from_str::<AbstractRuntimeParam>(text)
    {
        Ok(params) => params,
        Err(e) => return Some(format!("{ZENOH_RUNTIME} cannot be parsed: {e}")),
    };
    let runtimes = [
        ("app", params.app),
        ("acc", params.acc),
        ("tx", params.tx),
        ("rx", params.rx),
        ("net", params.net),
    ];
    runtimes.into_iter().find_map(|(name, param)| {
        // tokio refuses a runtime without threads of either kind.
        (param.worker_threads == 0 || param.max_blocking_threads == 0).then(|| {
            format!(
                "{ZENOH_RUNTIME} gives the runtime {name} no threads: worker_threads and \
                 max_blocking_threads must be at least 1"
            )
        })
    })
}

static OPENED: AtomicBool = AtomicBool::new(false);

/// Why ZENOH_RUNTIME would abort the session about to open; None when it would not, or when a
/// session already opened. zenoh takes a variable that is unset or not Unicode as "()".
pub(crate) fn runtime_env_fault() -> Option<String> {
    if OPENED.load(Ordering::Acquire) {
        return None;
    }
    let text = std::env::var(ZENOH_RUNTIME).unwrap_or_else(|_| "()".to_string());
    runtime_param_fault(&text)
}

/// Records that a session opened: zenoh has read the variable, and no longer reads it.
pub(crate) fn session_opened() {
    OPENED.store(true, Ordering::Release);
}
