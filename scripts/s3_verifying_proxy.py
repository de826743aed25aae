#!/usr/bin/python3
"""An HTTP proxy in front of the loopback object store that checks every request's Signature
Version 4 with botocore, independently of the client's signer, and forwards only the requests
whose signature, payload hash and access key are right. Anything else gets the store's own
403 error document.

usage: s3_verifying_proxy.py LISTEN_HOST LISTEN_PORT UPSTREAM_PORT ACCESS_KEY SECRET_KEY
(the secret may also come from S3_PROXY_SECRET_KEY when given as "-")
"""
import hashlib
import hmac
import http.client
import os
import re
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

LISTEN_HOST, LISTEN_PORT, UPSTREAM_PORT, ACCESS_KEY, SECRET_KEY = sys.argv[1:6]
if SECRET_KEY == "-":
    SECRET_KEY = os.environ["S3_PROXY_SECRET_KEY"]
AUTHORIZATION = re.compile(
    r"AWS4-HMAC-SHA256 Credential=(?P<key>[^/]+)/(?P<date>\d{8})/(?P<region>[^/]+)/s3/aws4_request, "
    r"SignedHeaders=(?P<signed>[a-z0-9;-]+), Signature=(?P<signature>[0-9a-f]{64})$")


def expected_signature(method, path, headers, body, region, signed_names):
    request = AWSRequest(method=method, url="http://" + headers["host"] + path, data=body)
    for name in signed_names:
        if name != "host":
            request.headers[name] = headers[name]
    request.context["timestamp"] = headers["x-amz-date"]
    request.context["payload_signing_enabled"] = True
    auth = S3SigV4Auth(Credentials(ACCESS_KEY, SECRET_KEY), "s3", region)
    canonical = auth.canonical_request(request)
    return auth.signature(auth.string_to_sign(request, canonical), request)


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def refuse(self, code, message):
        body = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>%s</Code><Message>%s</Message></Error>"
                % (code, message)).encode()
        self.send_response(403)
        self.send_header("Content-Type", "application/xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        headers = {name.lower(): value.strip() for name, value in self.headers.items()}
        match = AUTHORIZATION.match(headers.get("authorization", ""))
        if not match:
            return self.refuse("AccessDenied", "Missing or malformed Signature Version 4 authorization")
        if match["key"] != ACCESS_KEY:
            return self.refuse("InvalidAccessKeyId", "The access key does not exist")
        signed = match["signed"].split(";")
        if any(name not in headers for name in signed) or not {"host", "x-amz-date", "x-amz-content-sha256"} <= set(signed):
            return self.refuse("AccessDenied", "Required headers are not signed")
        if headers["x-amz-content-sha256"] != hashlib.sha256(body).hexdigest():
            return self.refuse("XAmzContentSHA256Mismatch", "The payload hash does not match the body")
        expected = expected_signature(self.command, self.path, headers, body, match["region"], signed)
        if not hmac.compare_digest(expected, match["signature"]):
            return self.refuse("SignatureDoesNotMatch",
                               "The request signature we calculated does not match the signature you provided")
        upstream = http.client.HTTPConnection("127.0.0.1", int(UPSTREAM_PORT), timeout=60)
        forwarded = {name: value for name, value in self.headers.items() if name.lower() != "connection"}
        upstream.request(self.command, self.path, body=body, headers=forwarded)
        response = upstream.getresponse()
        data = response.read()
        self.send_response(response.status)
        for name, value in response.getheaders():
            if name.lower() not in ("connection", "transfer-encoding", "content-length", "date", "server"):
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)
        upstream.close()

    do_GET = do_PUT = do_DELETE = do_HEAD = do_POST = handle_any


ThreadingHTTPServer.daemon_threads = True
ThreadingHTTPServer((LISTEN_HOST, int(LISTEN_PORT)), Handler).serve_forever()
