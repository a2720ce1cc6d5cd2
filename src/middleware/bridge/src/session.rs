//! Sessions: open, close, release.

use zenoh::{Config, Session, Wait};

use crate::{
    config::KorvoConfig,
    error::*,
    runtime_env::{runtime_env_fault, session_opened},
};

pub enum KorvoSession {}

#[no_mangle]
pub unsafe extern "C" fn korvo_session_open(
    out: *mut *mut KorvoSession,
    config: *mut KorvoConfig,
) -> KorvoResult {
    let config = release::<Config, _>(config);
    check_out!(out);
    let Some(config) = config else {
        return fail(KORVO_ENULL, "configuration is NULL");
    };
    if let Some(fault) = runtime_env_fault() {
        // The caller's exception carries only "Failed to open session": say why here too.
        eprintln!("{fault}: no session is opened");
        return fail(KORVO_EINVAL, fault);
    }
    match zenoh::open(config).wait() {
        Ok(session) => {
            session_opened();
            emit(out, session)
        }
        Err(e) => fail(KORVO_EGENERIC, describe(e)),
    }
}

#[no_mangle]
pub unsafe extern "C" fn korvo_session_close(session: *const KorvoSession) -> KorvoResult {
    let session = try_k!(borrow::<Session, _>(session, "session"));
    if session.is_closed() {
        return KORVO_OK;
    }
    match session.close().wait() {
        Ok(()) => KORVO_OK,
        Err(e) => fail(KORVO_EGENERIC, describe(e)),
    }
}

#[no_mangle]
pub unsafe extern "C" fn korvo_session_drop(session: *mut KorvoSession) {
    drop(release::<Session, _>(session));
}

/// The session behind a borrowed handle.
pub(crate) unsafe fn session_ref<'a>(
    session: *const KorvoSession,
) -> Result<&'a Session, KorvoResult> {
    borrow::<Session, _>(session, "session")
}
