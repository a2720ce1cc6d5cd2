//! Payloads without copies: buffers the C side lends to zenoh, and zenoh's payloads read in
//! place, slice by slice, or kept beyond a callback.

use std::{ffi::c_void, fmt};

use zenoh::bytes::ZBytes;
use zenoh_buffers::{ZBuf, ZSliceBuffer};

use crate::error::*;

pub type ReleaseFn = unsafe extern "C" fn(context: *mut c_void);

/// A buffer lent by the C side: zenoh reads `len` bytes at `data` until it drops the payload,
/// which runs `release(context)` exactly once.
#[repr(C)]
pub struct KorvoLentBytes {
    pub data: *const u8,
    pub len: usize,
    pub release: Option<ReleaseFn>,
    pub context: *mut c_void,
}

/// Owns a lent buffer; its drop is the release.
struct Lent {
    data: *const u8,
    len: usize,
    release: Option<ReleaseFn>,
    context: *mut c_void,
}

// The C side promises that the bytes stay unchanged and that its release may run on any thread.
unsafe impl Send for Lent {}
unsafe impl Sync for Lent {}

impl fmt::Debug for Lent {
    fn fmt(&self, f: &mut fmt::Formatter) -> fmt::Result {
        write!(f, "Lent({} bytes)", self.len)
    }
}

impl ZSliceBuffer for Lent {
    fn as_slice(&self) -> &[u8] {
        if self.len == 0 {
            &[]
        } else {
            unsafe { std::slice::from_raw_parts(self.data, self.len) }
        }
    }
    fn as_any(&self) -> &dyn std::any::Any {
        self
    }
    fn as_any_mut(&mut self) -> &mut dyn std::any::Any {
        self
    }
}

impl Drop for Lent {
    fn drop(&mut self) {
        if let Some(release) = self.release {
            unsafe { release(self.context) }
        }
    }
}

/// Takes a lent buffer as a payload. The release runs exactly once on every path: when zenoh
/// drops the payload, or here when the buffer is refused (NULL data with a length).
pub(crate) fn lent_payload(b: KorvoLentBytes) -> Result<ZBytes, KorvoResult> {
    let lent = Lent {
        data: b.data,
        len: b.len,
        release: b.release,
        context: b.context,
    };
    if lent.data.is_null() && lent.len != 0 {
        return Err(fail(KORVO_ENULL, "payload is NULL"));
    }
    if lent.len == 0 {
        // zenoh keeps no slice of an empty buffer: release it now.
        drop(lent);
        return Ok(ZBytes::new());
    }
    Ok(ZBytes::from(ZBuf::from(lent)))
}

// ---- payloads read in place --------------------------------------------------------------

pub enum KorvoBytes {}

#[repr(C)]
pub struct KorvoSlice {
    pub data: *const u8,
    pub len: usize,
}

/// A borrowed payload as the C side sees it.
pub(crate) fn bytes_view(b: &ZBytes) -> *const KorvoBytes {
    (b as *const ZBytes).cast()
}

/// The payload's bytes when they are one slice (or none): then they can be read in place.
pub(crate) fn contiguous(b: &ZBytes) -> Option<&[u8]> {
    let mut slices = b.slices();
    match (slices.next(), slices.next()) {
        (None, _) => Some(&[]),
        (Some(only), None) => Some(only),
        _ => None,
    }
}

unsafe fn zbytes<'a>(b: *const KorvoBytes) -> Option<&'a ZBytes> {
    b.cast::<ZBytes>().as_ref()
}

#[no_mangle]
pub unsafe extern "C" fn korvo_bytes_len(b: *const KorvoBytes) -> usize {
    zbytes(b).map_or(0, |b| b.len())
}

#[no_mangle]
pub unsafe extern "C" fn korvo_bytes_slices(
    b: *const KorvoBytes,
    out: *mut KorvoSlice,
    capacity: usize,
) -> usize {
    let Some(b) = zbytes(b) else { return 0 };
    let mut count = 0;
    for slice in b.slices() {
        if count < capacity && !out.is_null() {
            *out.add(count) = KorvoSlice {
                data: slice.as_ptr(),
                len: slice.len(),
            };
        }
        count += 1;
    }
    count
}

#[no_mangle]
pub unsafe extern "C" fn korvo_bytes_clone(b: *const KorvoBytes) -> *mut KorvoBytes {
    match zbytes(b) {
        Some(b) => Box::into_raw(Box::new(b.clone())).cast(),
        None => std::ptr::null_mut(),
    }
}

#[no_mangle]
pub unsafe extern "C" fn korvo_bytes_drop(b: *mut KorvoBytes) {
    if !b.is_null() {
        drop(Box::from_raw(b.cast::<ZBytes>()));
    }
}
